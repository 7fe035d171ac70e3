// ResultText.h - a library result code in words, for every front: "Kommando Ok", the table's text,
// or "??? [code]".
#pragma once

#include <QString>
#include <cstdint>

QString ResultText(int32_t code);
// "10001 Timeout": the code with its text, as messages on the command line carry it.
QString ResultWithText(int32_t code);
