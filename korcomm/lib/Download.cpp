// Download.cpp - koc_DownloadBinary, koc_DownloadXml and koc_ClearUserFlash.
#include "korcomm/lib/ChunkWindow.h"
#include "korcomm/lib/Library.h"
#include "korcomm/lib/SourceFile.h"
#include "korcomm/lib/Transfer.h"

#include "korcomm/protocol/Payloads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pugixml.hpp>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace korcomm;
using namespace korcomm::protocol;

namespace {

std::string BaseName(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int32_t ErrorOf(const Frame &frame)
{
    int32_t code = KOC_ERR_GENERAL;
    ParseError(frame.payload, code);
    return code == KOC_OK ? KOC_ERR_GENERAL : code;
}

// After this long without an acknowledgement beyond the bytes' wire time, the client asks where the
// device stands instead of waiting out the time-out: an acknowledgement lost on a serial line costs
// one question.
constexpr auto kAskAgainAfter = std::chrono::milliseconds(250);

// Sends the file in pipelined chunks read straight from the file into the frame: at most two windows
// beyond the device's last acknowledged byte, so the link stays full while acknowledgements come back.
// The device's count of bytes taken steers everything: a reply below what was sent sends again from there.
int32_t SendChunks(TransferRun &run, SourceFile &file, uint32_t windowChunks, uint32_t chunk, uint32_t &crcOut)
{
    Connection &connection = run.connection();
    ChunkWindow window(file.size(), windowChunks, chunk);
    const uint64_t perChunkWire = kFrameOverhead + kChunkHeaderSize;
    auto wireOf = [&](uint64_t bytes) {
        return connection.WireTime(bytes + (bytes / chunk + 1) * perChunkWire + 2 * kFrameOverhead + 8);
    };
    Clock::time_point lastHeard = Clock::now(); // the last reply that told where the device stands
    Clock::time_point lastActive = lastHeard;   // ... or the last chunk or question sent
    Frame frame;
    uint64_t inFlightBefore = 0; // bytes in flight before the queued chunks

    while (!window.done()) {
        int32_t r;
        if (window.CanSend()) {
            const ChunkWindow::Chunk next = window.NextChunk();
            // The bytes go from the file's mapping to the link; one pass over them gives both the file's
            // running CRC and the frame's payload CRC.
            std::span<const uint8_t> data;
            uint32_t dataCrc = 0;
            if (!file.Piece(next.offset, next.size, data, dataCrc))
                return KOC_ERR_READ; // the file changed while it was sent
            uint8_t head[kChunkHeaderSize];
            PutDownloadChunkHeader(head, static_cast<uint32_t>(next.offset), next.flags);
            const uint32_t payloadCrc = Crc32Combine(Crc32(head), dataCrc, next.size);
            if (connection.queued() == 0)
                inFlightBefore = window.inFlight();
            uint32_t request = 0;
            r = connection.QueueGathered(kDownloadChunk, head, data, payloadCrc, &request);
            if (r != KOC_OK)
                return r;
            window.ChunkSent(request, dataCrc);
            // A window's chunks go out in one write, up to the one that asks for an answer or as many as
            // the link has room for. A piece read into the file's buffer goes at once (the next read
            // takes its place), and so does every chunk on a serial line, where answers come in between.
            if (!(next.flags & kChunkAcknowledge) && window.CanSend() &&
                connection.queued() < Connection::kMostQueued && file.mapped() && !connection.serialLine())
                continue;
            r = connection.SendQueued(inFlightBefore + inFlightBefore / chunk * perChunkWire,
                                      [&run] { return run.Tick(); });
            if (r != KOC_OK)
                return r;
            lastActive = Clock::now();
            if (!run.Tick())
                return KOC_ERR_CONNECTION_LOST;
            // Take in what has already arrived without waiting for it. On a socket that is looked for
            // once a window, with the chunk that asks for an answer: after the others a look mostly finds
            // nothing, at a system call each, and a full window waits for the answers anyway. A serial
            // line looks after every chunk: there an answer may say bytes were lost.
            if (!connection.serialLine() && !(next.flags & kChunkAcknowledge))
                continue;
            r = connection.ReadFrame(frame, Clock::now());
            if (r == KOC_ERR_TIMEOUT)
                continue;
        } else {
            const Deadline giveUp =
                lastHeard + std::chrono::milliseconds(connection.timeoutMs()) + wireOf(window.ahead());
            const Deadline askAt = lastActive + wireOf(window.inFlight()) + kAskAgainAfter;
            r = run.Await(frame, askAt < giveUp ? askAt : giveUp);
            if (r == KOC_ERR_TIMEOUT) {
                if (Clock::now() >= giveUp)
                    return KOC_ERR_TIMEOUT;
                uint32_t request = 0;
                r = connection.SendRequest(kDownloadStatus, {}, &request);
                if (r != KOC_OK)
                    return r;
                window.QuestionSent(request);
                lastActive = Clock::now();
                continue;
            }
        }
        // A frame damaged on a serial line: whatever it said, the next reply or the question says again.
        if (r == KOC_ERR_CHECKSUM && connection.serialLine())
            continue;
        if (r != KOC_OK)
            return r;
        if (!window.Answers(frame.request))
            return KOC_ERR_UNEXPECTED_BLOCK;
        if (frame.type == kError)
            return ErrorOf(frame);
        const bool status = frame.type == ReplyType(kDownloadStatus);
        uint32_t received = 0;
        if ((!status && frame.type != ReplyType(kDownloadChunk)) || !ParseU32(frame.payload, received) ||
            received > window.total())
            return KOC_ERR_UNEXPECTED_BLOCK;
        lastHeard = lastActive = Clock::now();
        window.Acknowledge(frame.request, status, received);
        file.Release(window.acked());
        if (!run.ReportPercent(KOC_PROGRESS_DOWNLOAD, static_cast<int>(window.acked() * 100 / window.total())))
            return KOC_ERR_CONNECTION_LOST;
    }
    if (!window.crcComplete())
        return KOC_ERR_INTERNAL;
    crcOut = window.crc();
    return KOC_OK;
}

int32_t RunDownload(TransferRun &run, SourceFile &file, const char *fileName, uint8_t kind, uint8_t target)
{
    Connection &connection = run.connection();
    connection.BeginOperation();
    DownloadBegin begin;
    begin.kind = kind;
    begin.target = target;
    begin.totalSize = static_cast<uint32_t>(file.size());
    begin.name = BaseName(fileName);
    uint32_t request = 0;
    // Size first: a device that cannot take the file says so before a byte of it is read.
    int32_t r = connection.SendRequest(kDownloadBegin, BuildDownloadBegin(begin), &request);
    Frame frame;
    if (r == KOC_OK)
        r = run.AwaitFinal(request, ReplyType(kDownloadBegin), KOC_PROGRESS_DOWNLOAD, frame);
    DownloadBeginReply terms;
    if (r == KOC_OK && !ParseDownloadBeginReply(frame.payload, terms))
        r = KOC_ERR_TCP_LENGTH;
    if (r != KOC_OK)
        return r;
    // The device's window and chunk size are maxima. A serial line takes smaller ones: two windows stay
    // near a second and a half of line time, and a chunk sent again costs little.
    uint32_t window = terms.window;
    uint32_t chunk = std::min<uint32_t>(terms.chunkMax, connection.deviceMaxPayload() - kChunkHeaderSize);
    if (connection.serialLine()) {
        window = std::min<uint32_t>(window, 4);
        chunk = std::min<uint32_t>(chunk, 2048);
    }
    if (!run.ReportPercent(KOC_PROGRESS_DOWNLOAD, 0))
        return KOC_ERR_CONNECTION_LOST;
    uint32_t crc = 0;
    r = SendChunks(run, file, window, chunk, crc);
    if (r != KOC_OK)
        return r;
    // Every byte is taken; answers still under way (to a status question asked while the last
    // acknowledgement was late, to a repeated chunk) tell nothing more and are skipped from here.
    connection.AbandonOutstanding();
    connection.BeginOperation();
    r = connection.SendRequest(kDownloadEnd, BuildU32(crc), &request);
    if (r == KOC_OK)
        r = run.AwaitFinal(request, ReplyType(kDownloadEnd), KOC_PROGRESS_PROGRAMMING, frame);
    return r;
}

// An XML file is checked whole before anything is sent; it is a configuration, not a firmware image.
int32_t CheckXml(const SourceFile &file, int32_t target)
{
    std::vector<uint8_t> content(static_cast<size_t>(file.size()));
    if (!file.ReadAt(0, content.data(), content.size()))
        return KOC_ERR_READ;
    pugi::xml_document document;
    if (!document.load_buffer(content.data(), content.size()))
        return KOC_ERR_XML_MALFORMED;
    if (target != KOC_XML_RAM && target != KOC_XML_FLASH && target != KOC_XML_COCPU)
        return KOC_ERR_XML_TARGET;
    return KOC_OK;
}

int32_t Download(KocHandle handle, ProgressCallback callback, void *context, const char *fileName, uint8_t kind,
                 int32_t target)
{
    if (TransferActive())
        return KOC_ERR_RECURSIVE_DOWNLOAD;
    if (!fileName)
        return KOC_ERR_GENERAL;
    HeldConnection held(handle);
    if (!held)
        return KOC_ERR_NOT_CONNECTED;
    const auto &connection = held.shared();
    if (connection->broken())
        return KOC_ERR_CONNECTION_LOST;

    TransferRun run(connection, callback, context);
    SourceFile file;
    if (!file.Open(fileName)) {
        run.Report(KOC_PROGRESS_FILE_MISSING, reinterpret_cast<intptr_t>(fileName));
        return KOC_ERR_FILE_NOT_FOUND;
    }
    if (!run.Report(KOC_PROGRESS_FILE_NAME, reinterpret_cast<intptr_t>(fileName)))
        return KOC_ERR_CONNECTION_LOST;
    int32_t r = KOC_OK;
    // An empty file is no firmware: refused before the device hears of it. Offsets are 32 bits.
    if (file.size() == 0 || file.size() > 0xFFFFFFFFu)
        r = KOC_ERR_BAD_LENGTH;
    else if (kind == 2)
        r = CheckXml(file, target);
    if (r == KOC_OK)
        r = RunDownload(run, file, fileName, kind, static_cast<uint8_t>(kind == 2 ? target : 0));
    if (r != KOC_OK && !connection->broken() && !run.closed())
        connection->AbandonOutstanding();
    if (!run.closed())
        run.Report(r == KOC_OK ? KOC_PROGRESS_DONE : KOC_PROGRESS_FAILED);
    return r;
}

// The download functions give their result in the low 16 bits.
int32_t Low16(int32_t code)
{
    return code & 0xFFFF;
}

} // namespace

extern "C" {

int32_t koc_DownloadBinary(KocHandle handle, ProgressCallback callback, void *context, const char *fileName)
{
    return Low16(Guarded([&] { return Download(handle, callback, context, fileName, 1, 0); }));
}

int32_t koc_DownloadXml(KocHandle handle, ProgressCallback callback, void *context, const char *fileName,
                        int32_t target)
{
    return Low16(Guarded([&] { return Download(handle, callback, context, fileName, 2, target); }));
}

KocResult koc_ClearUserFlash(KocHandle handle, ProgressCallback callback, void *context)
{
    if (TransferActive())
        return KOC_ERR_RECURSIVE_DOWNLOAD;
    return Guarded([&]() -> int32_t {
        HeldConnection held(handle);
        if (!held)
            return KOC_ERR_NOT_CONNECTED;
        const auto &connection = held.shared();
        if (connection->broken())
            return KOC_ERR_CONNECTION_LOST;
        TransferRun run(connection, callback, context);
        if (!run.Report(KOC_PROGRESS_ERASE_START))
            return KOC_ERR_CONNECTION_LOST;
        connection->BeginOperation();
        uint32_t request = 0;
        int32_t r = connection->SendRequest(kClearUserFlash, {}, &request);
        Frame frame;
        if (r == KOC_OK)
            r = run.AwaitFinal(request, ReplyType(kClearUserFlash), KOC_PROGRESS_ERASE, frame);
        if (r != KOC_OK && !connection->broken() && !run.closed())
            connection->AbandonOutstanding();
        return r;
    });
}

} // extern "C"
