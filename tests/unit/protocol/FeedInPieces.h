// FeedInPieces.h - feeds a decoder its input in pieces of a given size, as reads would bring it.
#pragma once

#include "korcomm/protocol/Frame.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

// Calls onEvent(result) for every result but NeedMore (the decoder's frame and payload are valid
// then) until the input is used up or onEvent returns false. NeedMore must take every byte given.
template <class OnEvent>
void FeedInPieces(korcomm::protocol::FrameDecoder &d, const std::vector<uint8_t> &in, size_t piece, OnEvent onEvent)
{
    size_t pos = 0;
    while (pos < in.size()) {
        const size_t n = std::min(piece, in.size() - pos);
        size_t used = 0;
        const auto r = d.Feed(in.data() + pos, n, &used);
        pos += used;
        if (r == korcomm::protocol::FrameDecoder::Result::NeedMore) {
            EXPECT_EQ(used, n) << "NeedMore must take every byte";
            continue;
        }
        if (!onEvent(r))
            return;
    }
}
