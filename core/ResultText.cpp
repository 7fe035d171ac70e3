#include "core/ResultText.h"

#include "device/ResultCodes.h"

QString ResultText(int32_t code)
{
    // Asked for every block of a macro, nearly always for 0.
    static const QString ok = [] {
        char text[kResultCodeTextMax];
        ResultCodeText(text, 0);
        return QString::fromUtf8(text);
    }();
    if (code == 0)
        return ok;
    char text[kResultCodeTextMax];
    ResultCodeText(text, code);
    return QString::fromUtf8(text);
}

QString ResultWithText(int32_t code)
{
    return QStringLiteral("%1 %2").arg(code).arg(ResultText(code));
}
