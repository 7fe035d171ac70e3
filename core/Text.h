// Text.h - text helpers shared by the pages: the Windows-1252 edge and atol.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// Files, settings texts and texts exchanged with the device library are
// Windows-1252 bytes; widgets hold QString. Convert only at that edge.
QByteArray ToCp1252(const QString &text); // unmappable characters become '?'
QString FromCp1252(const char *bytes, qsizetype length = -1);
inline QString FromCp1252(const QByteArray &bytes)
{
    return FromCp1252(bytes.constData(), bytes.size());
}

// atol's rules (leading blanks, optional sign, leading decimal digits, no
// digits give 0), with the result wrapped to 32 bits: "3000000000" and
// "-1294967296" name the same serial number. Unsigned view: (uint32_t)Atol32(s).
int32_t Atol32(const char *text);
inline int32_t Atol32(const QString &text)
{
    return Atol32(ToCp1252(text).constData());
}
