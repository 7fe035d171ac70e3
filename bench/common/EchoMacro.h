// EchoMacro.h - the macro the macro benches run: every line a 64-byte short block
// that the emulator echoes, with a comment behind it.
#pragma once

#include <QByteArray>

inline constexpr int kEchoMacroLines = 10000;
inline constexpr int kEchoMacroBlockBytes = 64;

inline QByteArray EchoMacroText()
{
    QByteArray text;
    for (int line = 0; line < kEchoMacroLines; ++line) {
        text += "22";
        for (int i = 1; i < kEchoMacroBlockBytes - 1; ++i)
            text += ' ' + QByteArray::number((line + i) & 0xFF, 16).rightJustified(2, '0');
        text += "  # block " + QByteArray::number(line + 1) + "\r\n";
    }
    return text;
}
