// CDropFileName.h - the editor control of the macro and parameter-script pages.
//
// After every key press, key release and focus gain it tells its page the
// caret's line, counted from 1 (the first line of the selection when text is
// selected), through caretLine(); on a left-button release it tells the page
// before the default handling. The page shows it as "Line: %d".
//
// Its text crosses the control's edge with CR LF line ends. setExactText keeps
// a text as the platform's edit control does: only CR LF ends a line, and a
// lone CR or LF is a character of its line, shown as a visible mark, that
// comes back out of text() unchanged. (The macro loader turns a lone LF into
// CR LF first, so a file written on Linux shows its lines.)
#pragma once

#include <QPlainTextEdit>

class CDropFileName : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CDropFileName(QWidget *parent = nullptr);

    // The whole text with CR LF line ends.
    QString text() const;
    // Replaces the whole text; CR LF, lone CR and lone LF all end a line.
    void setText(const QString &text);
    // Replaces the whole text; only CR LF ends a line, and text() gives back
    // exactly this text (lone CR and LF included) until it is edited.
    void setExactText(const QString &text);

    // Line of the caret or of the selection's first character, from 1.
    int CaretLine() const;

signals:
    void caretLine(int line);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    // Dropped files are not loaded (the pages do not take dropped files);
    // dragging text inside the editor still works.
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    void NotifyCaretLine();
};
