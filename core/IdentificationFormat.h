// IdentificationFormat.h - the display texts of an interface's identification.
//
// Kept apart from the page so that every row format can be checked without a window.
#pragma once

#include "device/korComm2.h"

#include <QString>
#include <array>

struct IdentificationTexts {
    std::array<QString, 11> rows;         // value texts of the eleven identification rows
    std::array<QString, 4> hardwareLines; // hex line, interface variant, add-on module, adapter module
};

IdentificationTexts FormatIdentification(const InterfaceInfo &info, const HardwareOptions &options);

// The hardware-option words 0 and 1 as "0000 1A2B 0000 00FF " (trailing blank).
QString FormatHardwareOptionBits(uint32_t word0, uint32_t word1);

// Name of a product variant, add-on module or adapter module by its index.
// The product names of the interface family are not known to this program:
// 0 is "keine Angabe", any other index is shown by number ("Variante 3"), so a
// technician still sees that the device reports something.
QString VariantName(unsigned index);

// A text area of a library record: up to its first NUL, at most its size, Windows-1252.
QString RecordText(const char *area, size_t size);
