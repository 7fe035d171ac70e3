// SettingNames.h - every value name of the settings store, in one place.
#pragma once

namespace settings {
inline constexpr const char *kRoot = ""; // all values lie directly in the key
inline constexpr const char *kTcpServer = "TCP Server";
inline constexpr const char *kTcpPort = "TCP Port";
inline constexpr const char *kTimeout = "Timeout";
inline constexpr const char *kLastFileType = "LastFileType";
inline constexpr const char *kMakroFile = "MakroFile";
inline constexpr const char *kParamScript = "ParamScript";
// "Zeile1" .. "Zeile8": the send lines of the special-commands page.
inline constexpr const char *kLine[8] = {"Zeile1", "Zeile2", "Zeile3", "Zeile4",
                                         "Zeile5", "Zeile6", "Zeile7", "Zeile8"};
} // namespace settings
