// Dialog130.h - dialog template 130, the "Sonderbefehle" page, and its control IDs.
#pragma once

#include "resources/DialogTemplate.h"

// Send lines 1..8 are IDC_LINE1 + 0..7; their buttons pair by position.
inline constexpr int IDC_LINE1 = 1055;           // .. 1062
inline constexpr int IDC_SHORT_BLOCK1 = 1038;    // 1038, 1040, .. 1052
inline constexpr int IDC_LONG_BLOCK1 = 1039;     // 1039, 1041, .. 1053
inline constexpr int IDC_REPLY_HEX = 1074;       // upper list: hex bytes or the message
inline constexpr int IDC_REPLY_CHARS = 1073;     // lower list: the reply as characters
inline constexpr int IDC_TIME = 1068;            // milliseconds of the last exchange
inline constexpr int IDC_SPECIAL_COMMAND = 1066; // the eight special commands
inline constexpr int IDC_RUN_SPECIAL_COMMAND = 1067;
inline constexpr int kSendLineCount = 8;

inline constexpr int SendLineId(int line)
{
    return IDC_LINE1 + line;
} // line 0..7
inline constexpr int ShortBlockId(int line)
{
    return IDC_SHORT_BLOCK1 + 2 * line;
}
inline constexpr int LongBlockId(int line)
{
    return IDC_LONG_BLOCK1 + 2 * line;
}

const DialogTemplate &Dialog130();
