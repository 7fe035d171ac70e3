// libFuzzer target: one emulated interface and what a client sends it. The input
// is read as a list of requests, each encoded into a frame with a correct CRC so
// that the fuzzer reaches the answers and not only the frame checks; a few
// records are raw bytes or frames damaged on purpose.
#include "emulator/model/Device.h"
#include "emulator/server/WireSession.h"
#include "korcomm/protocol/Frame.h"

#include <cstdlib>

namespace kp = korcomm::protocol;

namespace {

// The request types a client can send, and a few it cannot.
constexpr uint8_t kTypes[] = {kp::kHello,
                              kp::kGetIdentity,
                              kp::kGetHardwareOptions,
                              kp::kGetLicenceLength,
                              kp::kGetLicence,
                              kp::kSend,
                              kp::kDownloadBegin,
                              kp::kDownloadChunk,
                              kp::kDownloadEnd,
                              kp::kDownloadStatus,
                              kp::kClearUserFlash,
                              kp::kGetParameter,
                              kp::kSetParameter,
                              kp::kProgress,
                              kp::kScan,
                              0x99};

class Input {
public:
    Input(const uint8_t *data, size_t size) : m_data(data), m_size(size) { }
    bool empty() const { return m_at >= m_size; }
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::vector<uint8_t> bytes(size_t n)
    {
        n = std::min(n, m_size - std::min(m_at, m_size));
        std::vector<uint8_t> v(m_data + m_at, m_data + m_at + n);
        m_at += n;
        return v;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in(data, size);
    const bool serialLine = in.byte() & 1;
    vuplus::Device device(vuplus::SampleIdentity(4711));
    vuplus::Faults faults;
    vuplus::WireSession session(device, faults, serialLine);
    uint64_t now = 1000;
    uint32_t request = 0;
    std::vector<uint8_t> out;

    // A greeting first, most of the time, so the requests behind it are answered.
    if (in.byte() & 1) {
        const std::vector<uint8_t> hello =
            kp::EncodeFrame(kp::kHello, ++request, std::vector<uint8_t>{kp::kVersion, kp::kVersion, 0, 0});
        session.Feed(hello.data(), hello.size(), now);
    }
    while (!in.empty()) {
        const uint8_t control = in.byte();
        const size_t length = in.byte() | (control & 0x30) << 4; // up to 1023 bytes
        std::vector<uint8_t> stream;
        if ((control & 0xC0) == 0xC0) {
            stream = in.bytes(length); // raw bytes, no frame at all
        } else {
            const std::vector<uint8_t> payload = in.bytes(length);
            stream = kp::EncodeFrame(kTypes[(control & 0x0F) % sizeof kTypes], ++request, payload);
            if ((control & 0xC0) == 0x80 && !stream.empty())
                stream[stream.size() / 2] ^= 0x20;
        }
        const auto verdict = session.Feed(stream.data(), stream.size(), now);
        if (verdict == vuplus::WireSession::Verdict::kDrop) {
            Check(!serialLine);
            break;
        }
        now += control & 0x3F;
        session.TakeDue(now, out);
        Check(session.Backlog() <= 64u * 1024u * 1024u);
    }
    // Whatever the session said must read back as whole, undamaged frames (the answer to a
    // peer of the old version in that version's format).
    while (auto due = session.NextDue())
        session.TakeDue(*due, out);
    kp::FrameDecoder decoder(kp::FrameDecoder::Mode::Stream, true);
    size_t at = 0;
    while (at < out.size()) {
        size_t used = 0;
        const auto result = decoder.Feed(out.data() + at, out.size() - at, &used);
        Check(result == kp::FrameDecoder::Result::Frame || result == kp::FrameDecoder::Result::NeedMore ||
              result == kp::FrameDecoder::Result::OldVersion);
        at += used;
    }
    Check(!decoder.midFrame());
    return 0;
}
