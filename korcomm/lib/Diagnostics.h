// Diagnostics.h - what the library keeps for a front end that wants to explain or record an
// exchange: the OS reason of the last failed open, and the frame trace.
#pragma once

#include "device/korComm2.h"
#include "korcomm/protocol/Frame.h"

#include <cstdint>
#include <span>

namespace korcomm {

// Remembers why opening `record` failed (`osError` is errno as the opener left it) and returns
// `result` unchanged, so that a failing return can be wrapped in it.
int32_t NoteOpenFailure(const ConnectionRecord &record, int32_t result, int osError);
// A connection came up: the detail of an earlier failure no longer applies.
void ClearOpenFailure();

// True on a thread while it runs the trace callback.
bool InTraceCallback();

// Whether a trace callback would take frames now (a frame not in one piece is joined only then).
bool TraceWanted();
// Hands a frame to the trace callback, if one is set.
void TraceSent(uint8_t type, uint32_t request, std::span<const uint8_t> payload);
void TraceReceived(const protocol::Frame &frame);
void TraceReceived(uint8_t type, uint32_t request, std::span<const uint8_t> payload);

} // namespace korcomm
