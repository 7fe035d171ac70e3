#include "CDropFileName.h"

#include <QMouseEvent>
#include <QTextBlock>

CDropFileName::CDropFileName(QWidget *parent) : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
}

QString CDropFileName::text() const
{
    QString plain = toPlainText();
    plain.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return plain;
}

void CDropFileName::setText(const QString &text)
{
    QString plain = text;
    plain.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    plain.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    setPlainText(plain);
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
    QPlainTextEdit::keyPressEvent(event);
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
    // The line is reported before the default handling, as the editor always did.
    if (event->button() == Qt::LeftButton)
        NotifyCaretLine();
    QPlainTextEdit::mouseReleaseEvent(event);
}
