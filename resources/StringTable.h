// StringTable.h - the program's string resources by ID.
#pragma once

#include <QString>
#include <optional>

enum StringId {
    IDS_OLE_INIT_FAILED = 100, // "TR"
    IDS_ABOUTBOX = 101,        // "Inf&o über ROzIzuv..."
    IDS_REGISTRY_KEY = 102,    // the settings key path
};

// The string with that ID; none when the table has no such entry.
std::optional<QString> LoadResourceString(unsigned id);
