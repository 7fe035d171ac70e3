#include "controls/CDropFileName.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QTextBlock>

namespace {

// How a lone CR and a lone LF are shown inside a line: the control pictures
// of the two characters, which no Windows-1252 file can hold.
constexpr char16_t kLoneCrMark = 0x240D;
constexpr char16_t kLoneLfMark = 0x240A;

// Exact text (only CR LF ends a line) to the widget's form (LF ends a block).
QString ExactToWidgetText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n')) {
                out.append(QLatin1Char('\n'));
                ++i;
            } else {
                out.append(QChar(kLoneCrMark));
            }
        } else if (c == QLatin1Char('\n')) {
            out.append(QChar(kLoneLfMark));
        } else {
            out.append(c);
        }
    }
    return out;
}

// Every CR LF, lone CR and lone LF as a line break, in the widget's form.
QString LineEndsToWidgetText(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

CDropFileName::CDropFileName(QWidget *parent) : QPlainTextEdit(parent)
{
    // The platform's edit control neither wraps a script line nor takes Tab:
    // Tab moves to the next control of the page.
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setTabChangesFocus(true);
}

QString CDropFileName::text() const
{
    // toRawText keeps every character as stored (toPlainText would turn a
    // no-break space into a blank); blocks are separated by U+2029.
    const QString raw = document()->toRawText();
    QString out;
    out.reserve(raw.size() + raw.size() / 16);
    for (const QChar c : raw) {
        switch (c.unicode()) {
        case QChar::ParagraphSeparator:
        case QChar::LineSeparator:
            out.append(QLatin1String("\r\n"));
            break;
        case kLoneCrMark:
            out.append(QLatin1Char('\r'));
            break;
        case kLoneLfMark:
            out.append(QLatin1Char('\n'));
            break;
        default:
            out.append(c);
        }
    }
    return out;
}

void CDropFileName::setText(const QString &text)
{
    setPlainText(LineEndsToWidgetText(text));
}

void CDropFileName::setExactText(const QString &text)
{
    setPlainText(ExactToWidgetText(text));
}

int CDropFileName::CaretLine() const
{
    const QTextCursor cursor = textCursor();
    const int position = cursor.hasSelection() ? cursor.selectionStart() : cursor.position();
    return document()->findBlock(position).blockNumber() + 1;
}

void CDropFileName::NotifyCaretLine()
{
    if (parentWidget())
        emit caretLine(CaretLine());
}

void CDropFileName::keyPressEvent(QKeyEvent *event)
{
    // Shift+Enter would make a soft break inside the line; here every Enter
    // starts a new line, as in the platform's edit control.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && (event->modifiers() & Qt::ShiftModifier)) {
        QKeyEvent plain(event->type(), event->key(), event->modifiers() & ~Qt::ShiftModifier, event->text(),
                        event->isAutoRepeat(), ushort(event->count()));
        QPlainTextEdit::keyPressEvent(&plain);
        event->setAccepted(plain.isAccepted());
    } else {
        QPlainTextEdit::keyPressEvent(event);
    }
    NotifyCaretLine();
}

void CDropFileName::keyReleaseEvent(QKeyEvent *event)
{
    QPlainTextEdit::keyReleaseEvent(event);
    NotifyCaretLine();
}

void CDropFileName::focusInEvent(QFocusEvent *event)
{
    QPlainTextEdit::focusInEvent(event);
    NotifyCaretLine();
}

void CDropFileName::mouseReleaseEvent(QMouseEvent *event)
{
    // The selection is complete when the button comes up, so the line is
    // known before the default handling runs.
    if (event->button() == Qt::LeftButton)
        NotifyCaretLine();
    QPlainTextEdit::mouseReleaseEvent(event);
}

bool CDropFileName::canInsertFromMimeData(const QMimeData *source) const
{
    if (source->hasUrls())
        return false;
    return QPlainTextEdit::canInsertFromMimeData(source);
}

void CDropFileName::insertFromMimeData(const QMimeData *source)
{
    if (source->hasUrls() || !source->hasText())
        return;
    QTextCursor cursor = textCursor();
    // Pasted text follows this platform's clipboard: any line end breaks the line.
    cursor.insertText(LineEndsToWidgetText(source->text()));
    setTextCursor(cursor);
    ensureCursorVisible();
}
