// HexBytes.h - hexadecimal text to bytes, the byte syntax of send lines and macros.
#pragma once

#include <cstddef>
#include <cstdint>

// Pairs of hex digits make bytes; any other character separates, and a single
// digit before a separator is a byte of its own ("123" gives 12 03, "0x12"
// gives 00 12). Stops after `maximum` bytes. Returns the number stored.
int ParseHexBytes(uint8_t *destination, const char *text, int maximum);
