// ResultCodes.h - the German texts of the device library's result codes.
#pragma once

#include <cstdint>

struct ResultCodeRecord {
    int32_t code;
    const char *text; // UTF-8; null ends the table
};

// The table in ascending code order, ended by a record with a null text.
extern const ResultCodeRecord kResultCodeTable[];

// Longest text a caller must leave room for behind its own prefix (with the NUL).
inline constexpr int kResultCodeTextMax = 64;

// Writes the text of `code` into `destination` (at least kResultCodeTextMax bytes):
// "Kommando Ok" for 0, the table's text, or "??? [code]" for an unknown code.
void ResultCodeText(char *destination, int32_t code);
