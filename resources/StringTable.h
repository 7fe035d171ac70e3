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

// For tests: replaces (or, with no text, removes) one entry while it lives,
// then puts the entry back as it was.
class StringTableOverride {
public:
    StringTableOverride(unsigned id, std::optional<QString> text);
    ~StringTableOverride();
    StringTableOverride(const StringTableOverride &) = delete;
    StringTableOverride &operator=(const StringTableOverride &) = delete;

private:
    unsigned m_id;
    std::optional<QString> m_saved;
};
