// ReplyFormat.h - a reply record as a hex line and a character line.
#pragma once

#include "device/korComm2.h"

// hex gets "%.2x " per data byte (room: 3 * count + 1), chars gets the byte
// for 0x21..0x7E else '.' (room: count + 1). A count below 1 gives two empty
// texts. The count is bounded by the record's data area, never by the peer.
void FormatReply(const ReplyRecord &reply, char *hex, char *chars);

// Sizes a caller needs for the largest reply.
inline constexpr int kReplyHexSize = 3 * KOC_REPLY_DATA_MAX + 1;
inline constexpr int kReplyCharsSize = KOC_REPLY_DATA_MAX + 1;
