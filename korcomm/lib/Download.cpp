// Download.cpp - koc_DownloadBinary, koc_DownloadXml and koc_ClearUserFlash.
#include "Library.h"
#include "Transfer.h"

#include "Payloads.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <pugixml.hpp>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace korcomm;
using namespace korcomm::protocol;

namespace {

enum class FileRead { Ok, Missing, TooLarge };

FileRead ReadWholeFile(const char *name, std::vector<uint8_t> &content)
{
    // A relative name is resolved against the current directory, where the host's file dialog left it.
    std::FILE *f = std::fopen(name, "rb");
    if (!f)
        return FileRead::Missing;
    FileRead result = FileRead::Ok;
    struct stat st{};
    if (::fstat(::fileno(f), &st) == 0 && st.st_size > 0 && uint64_t(st.st_size) <= 0xFFFFFFFFu)
        content.reserve(static_cast<size_t>(st.st_size));
    uint8_t piece[1 << 16];
    for (;;) {
        const size_t n = std::fread(piece, 1, sizeof piece, f);
        if (n == 0)
            break;
        if (content.size() + n > 0xFFFFFFFFu) {
            result = FileRead::TooLarge;
            break;
        }
        content.insert(content.end(), piece, piece + n);
    }
    if (std::ferror(f))
        result = FileRead::Missing;
    std::fclose(f);
    return result;
}

std::string BaseName(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Sends the file in pipelined chunks: at most two windows unacknowledged, so the link stays full
// while the device's acknowledgements come back; no chunk waits for its own round trip.
int32_t SendChunks(TransferRun &run, const std::vector<uint8_t> &content, uint32_t window, uint32_t chunkMax)
{
    Connection &connection = run.connection();
    const uint64_t total = content.size();
    const uint64_t chunkCount = (total + chunkMax - 1) / chunkMax;
    uint64_t sent = 0;   // chunks sent
    uint64_t acked = 0;  // chunks acknowledged (a prefix)
    std::deque<std::pair<uint32_t, uint64_t>> expected; // request number -> chunk count it acknowledges
    std::vector<uint8_t> payload;
    Deadline deadline = connection.DeadlineFromNow();

    while (acked < chunkCount) {
        const bool canSend = sent < chunkCount && sent - acked < 2ull * window;
        Frame frame;
        int32_t r;
        if (canSend) {
            const uint64_t offset = sent * chunkMax;
            const size_t size = static_cast<size_t>(std::min<uint64_t>(chunkMax, total - offset));
            payload.clear();
            AppendDownloadChunk(payload, static_cast<uint32_t>(offset),
                                std::span<const uint8_t>(content.data() + offset, size));
            uint32_t request = 0;
            r = connection.SendRequest(kDownloadChunk, payload, &request);
            if (r != KOC_OK)
                return r;
            ++sent;
            if (sent % window == 0 || sent == chunkCount)
                expected.emplace_back(request, sent);
            if (!run.Tick())
                return KOC_ERR_CONNECTION_LOST;
            // Take in what has already arrived without waiting for it.
            r = connection.ReadFrame(frame, Clock::now());
            if (r == KOC_ERR_TIMEOUT)
                continue;
        } else {
            r = run.Await(frame, deadline);
        }
        if (r != KOC_OK)
            return r;
        if (frame.type == kError) {
            int32_t code = KOC_ERR_GENERAL;
            ParseError(frame.payload, code);
            return code == KOC_OK ? KOC_ERR_GENERAL : code;
        }
        uint32_t received = 0;
        if (expected.empty() || frame.request != expected.front().first
            || frame.type != ReplyType(kDownloadChunk) || !ParseU32(frame.payload, received))
            return KOC_ERR_UNEXPECTED_BLOCK;
        acked = expected.front().second;
        expected.pop_front();
        deadline = connection.DeadlineFromNow();
        if (!run.ReportPercent(KOC_PROGRESS_DOWNLOAD, static_cast<int>(uint64_t(received) * 100 / total)))
            return KOC_ERR_CONNECTION_LOST;
    }
    return KOC_OK;
}

int32_t RunDownload(TransferRun &run, const std::vector<uint8_t> &content, const char *fileName, uint8_t kind,
                    uint8_t target)
{
    Connection &connection = run.connection();
    connection.BeginOperation();
    DownloadBegin begin;
    begin.kind = kind;
    begin.target = target;
    begin.totalSize = static_cast<uint32_t>(content.size());
    begin.crc = Crc32(content);
    begin.name = BaseName(fileName);
    uint32_t request = 0;
    int32_t r = connection.SendRequest(kDownloadBegin, BuildDownloadBegin(begin), &request);
    Frame frame;
    if (r == KOC_OK)
        r = run.AwaitFinal(request, ReplyType(kDownloadBegin), KOC_PROGRESS_DOWNLOAD, frame);
    DownloadBeginReply terms;
    if (r == KOC_OK && !ParseDownloadBeginReply(frame.payload, terms))
        r = KOC_ERR_TCP_LENGTH;
    if (r != KOC_OK)
        return r;
    const uint32_t room = connection.deviceMaxPayload() - 4;
    const uint32_t chunkMax = terms.chunkMax < room ? terms.chunkMax : room;
    if (!run.ReportPercent(KOC_PROGRESS_DOWNLOAD, 0))
        return KOC_ERR_CONNECTION_LOST;
    r = SendChunks(run, content, terms.window, chunkMax);
    if (r != KOC_OK)
        return r;
    r = connection.SendRequest(kDownloadEnd, {}, &request);
    if (r == KOC_OK)
        r = run.AwaitFinal(request, ReplyType(kDownloadEnd), KOC_PROGRESS_PROGRAMMING, frame);
    return r;
}

int32_t Download(KocHandle handle, ProgressCallback callback, void *context, const char *fileName, uint8_t kind,
                 int32_t target)
{
    if (TransferActive())
        return KOC_ERR_RECURSIVE_DOWNLOAD;
    if (!fileName)
        return KOC_ERR_GENERAL;
    auto connection = FindConnection(handle);
    if (!connection)
        return KOC_ERR_NOT_CONNECTED;
    if (connection->broken())
        return KOC_ERR_CONNECTION_LOST;

    TransferRun run(connection, callback, context);
    std::vector<uint8_t> content;
    const FileRead read = ReadWholeFile(fileName, content);
    if (read == FileRead::Missing) {
        run.Report(KOC_PROGRESS_FILE_MISSING, reinterpret_cast<intptr_t>(fileName));
        return KOC_ERR_FILE_NOT_FOUND;
    }
    if (!run.Report(KOC_PROGRESS_FILE_NAME, reinterpret_cast<intptr_t>(fileName)))
        return KOC_ERR_CONNECTION_LOST;
    int32_t r = KOC_OK;
    if (read == FileRead::TooLarge) {
        r = KOC_ERR_BAD_LENGTH;
    } else if (kind == 2) {
        // The device would take a broken file and fail late; check it here, before anything is sent.
        pugi::xml_document document;
        if (!document.load_buffer(content.data(), content.size()))
            r = KOC_ERR_XML_MALFORMED;
        else if (target != KOC_XML_RAM && target != KOC_XML_FLASH && target != KOC_XML_COCPU)
            r = KOC_ERR_XML_TARGET;
    }
    if (r == KOC_OK)
        r = RunDownload(run, content, fileName, kind, static_cast<uint8_t>(kind == 2 ? target : 0));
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
        auto connection = FindConnection(handle);
        if (!connection)
            return KOC_ERR_NOT_CONNECTED;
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
