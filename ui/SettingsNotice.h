// SettingsNotice.h - how the user learns that the settings store could not
// be written (a full disk, a folder without the right to write).
//
// The store keeps its last good contents, so the values of this session are
// not there at the next start; the window says so once, in a message box
// shown after the handler that made the change has finished, and again only
// after a later write has succeeded and a new one fails.
#pragma once

#include <QString>

// The message for the store at `path` that failed with the system's `reason`.
QString SettingsNotSavedText(const QString &path, const QString &reason);

// Installs the notice for as long as it lives.
class SettingsNotice {
public:
    SettingsNotice();
    ~SettingsNotice();
    SettingsNotice(const SettingsNotice &) = delete;
    SettingsNotice &operator=(const SettingsNotice &) = delete;
};
