// CDropFileName.h - the editor control of the macro and parameter-script pages.
//
// After every key press, key release, focus gain and left-button release it
// tells its page the caret's line, counted from 1 (the first line of the
// selection when text is selected), through caretLine(). The page shows it as
// "Line: %d". Its text crosses the control's edge with CR LF line ends, as the
// files and the device expect, whatever the widget holds inside.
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

    // Line of the caret or of the selection's first character, from 1.
    int CaretLine() const;

signals:
    void caretLine(int line);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void NotifyCaretLine();
};
