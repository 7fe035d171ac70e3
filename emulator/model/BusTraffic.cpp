#include "BusTraffic.h"

namespace vuplus {

void AppendFrame(std::vector<uint8_t>& out, const BusFrame& f) {
    out.push_back(static_cast<uint8_t>(f.time >> 8));
    out.push_back(static_cast<uint8_t>(f.time));
    out.push_back(static_cast<uint8_t>(f.id >> 8));
    out.push_back(static_cast<uint8_t>(f.id));
    const uint8_t n = f.length <= 8 ? f.length : 8;
    out.push_back(n);
    out.insert(out.end(), f.data, f.data + n);
}

void RingBuffer::Push(const BusFrame& frame) {
    if (frames_.size() >= kCapacity) {
        frames_.pop_front();
        overrun_ = true;
    }
    frames_.push_back(frame);
}

std::vector<BusFrame> RingBuffer::Take(size_t maxBytes, size_t maxFrames) {
    std::vector<BusFrame> taken;
    size_t used = 0;
    while (!frames_.empty() && taken.size() < maxFrames && used + EncodedSize(frames_.front()) <= maxBytes) {
        used += EncodedSize(frames_.front());
        taken.push_back(frames_.front());
        frames_.pop_front();
    }
    overrun_ = false;
    return taken;
}

void RingBuffer::Clear() {
    frames_.clear();
    overrun_ = false;
}

void SimulatedBus::Restart(uint64_t nowMs) {
    started_ = true;
    startMs_ = nowMs;
    nextMs_ = nowMs + kPeriodMs;
    counter_ = 0;
}

BusFrame SimulatedBus::MakeFrame(uint64_t atMs) {
    static constexpr uint16_t kIds[4] = {0x100, 0x1A0, 0x2F0, 0x7E8};
    BusFrame f;
    f.time = static_cast<uint16_t>(atMs - startMs_);
    f.id = kIds[counter_ % 4];
    f.length = static_cast<uint8_t>(2 + counter_ % 7);  // 2..8 bytes
    f.data[0] = static_cast<uint8_t>(counter_ >> 8);
    f.data[1] = static_cast<uint8_t>(counter_);
    for (uint8_t i = 2; i < f.length; ++i) f.data[i] = static_cast<uint8_t>(0xA0 + i);
    ++counter_;
    return f;
}

void SimulatedBus::Advance(uint64_t nowMs, RingBuffer& ring) {
    if (!started_) {
        Restart(nowMs);
        return;
    }
    if (nowMs < nextMs_) return;
    // After a long quiet spell only the newest buffer-full matters; skip the rest
    // without generating it, as the real buffer would have overwritten it anyway.
    const uint64_t due = (nowMs - nextMs_) / kPeriodMs + 1;
    if (due > RingBuffer::kCapacity) {
        const uint64_t skipped = due - RingBuffer::kCapacity;
        counter_ += static_cast<uint32_t>(skipped);
        nextMs_ += skipped * kPeriodMs;
        ring.MarkOverrun();
    }
    while (nextMs_ <= nowMs) {
        ring.Push(MakeFrame(nextMs_));
        nextMs_ += kPeriodMs;
    }
}

}  // namespace vuplus
