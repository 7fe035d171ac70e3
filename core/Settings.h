// Settings.h - the per-user settings store.
//
// Registry semantics on a file: $XDG_CONFIG_HOME/Korvan GmbH/ROZIzuv.reg, one
// typed value a line. Texts are Windows-1252 bytes with their NUL; numbers
// are four bytes little-endian. The file is parsed once per change: a read
// checks the file's identity, size and time stamp, so another process's write
// is seen at the next read. A store that cannot be used leaves reads at their
// defaults; a write that cannot land leaves the file as it was (the next read
// gives the old value) and is told to the failure handler.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

void WriteSettingText(const char *subKey, const char *valueName, const char *text);
void WriteSettingNumber(const char *subKey, const char *valueName, uint32_t number);
void ReadSettingText(const char *subKey, const char *valueName, const char *defaultText, char *buffer,
                     uint32_t bufferSize);
uint32_t ReadSettingNumber(const char *subKey, const char *valueName, uint32_t defaultNumber);

// Called on the first write that fails after one that did not (a full disk,
// a folder without the right to write), with the store's path and the
// system's reason; the window shows it. Not again until a write succeeded.
using SettingsWriteFailureHandler = std::function<void(const QString &path, const QString &reason)>;
void SetSettingsWriteFailureHandler(SettingsWriteFailureHandler handler);

// Copies min(strlen(source), size - 1) bytes and a NUL; 1 when all of source fitted.
int CopyTextBounded(char *destination, uint32_t destinationSize, const char *source);

// Groups the writes made while it lives into one locked rewrite of the store,
// done when it goes out of scope: a page that saves several values at once
// (the eight send lines, the three connection texts) pays for one rewrite,
// not one each. Reads inside the scope see the store as it was before it.
class SettingsWriteBatch {
public:
    SettingsWriteBatch();
    ~SettingsWriteBatch();
    SettingsWriteBatch(const SettingsWriteBatch &) = delete;
    SettingsWriteBatch &operator=(const SettingsWriteBatch &) = delete;
};

// The whole stored text, however long, as ReadSettingText would give it with a
// buffer large enough: the default when the value or the key is absent, empty
// for a value that is not a sound text. Pages that keep what the user typed
// read their values this way, so a long text comes back whole at the next start.
std::string ReadSettingTextWhole(const char *subKey, const char *valueName, const char *defaultText);
