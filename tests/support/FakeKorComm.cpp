/*
 * Stands in for the device library's C functions: each koc_ function appends a Call holding its
 * integer arguments, with pointers reduced to 0/1, plus any text, block or record, to one
 * process-wide Library, then answers from it. The answer comes from a hook when the test set one,
 * else from that function's queue in results through Next(), else from a default. Several
 * functions fill their out-parameters only on a 0 answer, taking the data from the Library's
 * fields. Reset() replaces the Library, so references from an earlier Get() must not be kept
 * across it.
 */
#include "tests/support/FakeKorComm.h"

#include <algorithm>
#include <cstring>

namespace fake {

namespace {
Library *g_library = nullptr;

// The returned reference points into the calls vector and stays valid only until the next Record
// pushes another call.
Call &Record(const std::string &name, std::vector<int64_t> args)
{
    Library &lib = Get();
    lib.calls.push_back(Call{name, std::move(args), {}, {}, {}});
    return lib.calls.back();
}

int64_t P(const void *p)
{
    return p ? 1 : 0;
}

// The length of a SendBlock in either form, bounded by the largest block.
size_t BlockLength(const uint8_t *block)
{
    if (!block)
        return 0;
    // A nonzero first byte is the short form's length, so {3, a, b, c} gives 1 + 3 = 4. A zero
    // first byte starts the long form, with a big-endian 16-bit length in bytes 1 and 2: {0, 0x01,
    // 0x00, ...} gives 3 + 256 = 259, and the data part is capped at KOC_LONG_BLOCK_MAX.
    if (block[0] != 0)
        return 1 + block[0];
    const size_t n = (size_t(block[1]) << 8) | block[2];
    return 3 + (n > size_t(KOC_LONG_BLOCK_MAX) ? size_t(KOC_LONG_BLOCK_MAX) : n);
}
} // namespace

Library &Get()
{
    if (!g_library)
        g_library = new Library;
    return *g_library;
}

void Reset()
{
    delete g_library;
    g_library = new Library;
}

std::vector<std::string> Library::Names() const
{
    std::vector<std::string> names;
    for (const Call &c : calls)
        names.push_back(c.name);
    return names;
}

std::vector<Call> Library::CallsOf(const std::string &name) const
{
    std::vector<Call> out;
    for (const Call &c : calls)
        if (c.name == name)
            out.push_back(c);
    return out;
}

// Each scripted result is used once: a queue {5, 0} answers 5, then 0, then fallback on every
// later call.
int32_t Library::Next(const std::string &name, int32_t fallback)
{
    auto it = results.find(name);
    if (it == results.end() || it->second.empty())
        return fallback;
    const int32_t r = it->second.front();
    it->second.pop_front();
    return r;
}

ReplyRecord MakeReply(const std::vector<uint8_t> &data, uint8_t trailer0, uint8_t trailer1)
{
    ReplyRecord r{};
    // count keeps the full data size even when the copy stops at KOC_REPLY_DATA_MAX bytes.
    r.count = int32_t(data.size());
    // An empty vector's data() may be null, which memcpy must never get.
    if (!data.empty())
        std::memcpy(r.data, data.data(),
                    data.size() < size_t(KOC_REPLY_DATA_MAX) ? data.size() : size_t(KOC_REPLY_DATA_MAX));
    r.trailer[0] = trailer0;
    r.trailer[1] = trailer1;
    return r;
}

} // namespace fake

using fake::Get;

extern "C" {

KocResult koc_CommOn(KocHandle *handle, int32_t reserved, const ConnectionRecord *record)
{
    fake::Call &c = fake::Record("koc_CommOn", {fake::P(handle), reserved, fake::P(record)});
    // The server text is copied into the Call because the record holds only a pointer, which need
    // not outlive the call.
    if (record) {
        c.record = *record;
        if (record->server)
            c.text = record->server;
    }
    const int32_t r = Get().Next("koc_CommOn", 0);
    // Handles are handed out only on success and count up from nextHandle: two successful calls
    // after Reset() give 1 and then 2.
    if (r == 0 && handle)
        *handle = Get().nextHandle++;
    return r;
}

KocResult koc_CommOff(KocHandle handle)
{
    fake::Record("koc_CommOff", {handle});
    return Get().Next("koc_CommOff", 0);
}

KocResult koc_SetUserArrayOverwriteMode(int32_t mode)
{
    fake::Record("koc_SetUserArrayOverwriteMode", {mode});
    return Get().Next("koc_SetUserArrayOverwriteMode", 0);
}

KocResult koc_SetSerialTimeout(KocHandle handle, int32_t milliseconds)
{
    fake::Record("koc_SetSerialTimeout", {handle, milliseconds});
    return Get().Next("koc_SetSerialTimeout", 0);
}

int32_t koc_GetInterfaceInfo(KocHandle handle, InterfaceInfo *info)
{
    fake::Record("koc_GetInterfaceInfo", {handle, fake::P(info)});
    const int32_t r = Get().Next("koc_GetInterfaceInfo", 1);
    // The default answer is 1, and info is filled whenever the result's low byte is nonzero, so a
    // scripted 0x100 leaves info untouched.
    if ((r & 0xFF) && info)
        *info = Get().info;
    return r;
}

KocResult koc_GetHardwareOptions(KocHandle handle, int32_t words, uint32_t *record)
{
    fake::Record("koc_GetHardwareOptions", {handle, words, fake::P(record)});
    const int32_t r = Get().Next("koc_GetHardwareOptions", 0);
    if (r == 0 && record && words > 0) {
        // At most KOC_HARDWARE_OPTION_WORDS 32-bit words are copied, so words = 2 copies 8 bytes.
        const int32_t n = words < KOC_HARDWARE_OPTION_WORDS ? words : KOC_HARDWARE_OPTION_WORDS;
        std::memcpy(record, &Get().hardwareOptions, size_t(n) * 4);
    }
    return r;
}

KocResult koc_GetLicenceInformation(KocHandle handle, uint32_t *length, uint32_t capacity, char *buffer)
{
    fake::Record("koc_GetLicenceInformation", {handle, fake::P(length), capacity, fake::P(buffer)});
    const int32_t r = Get().Next("koc_GetLicenceInformation", 0);
    // A scripted nonzero result returns before either out-parameter is written.
    if (r != 0)
        return r;
    const std::string &text = Get().licence;
    if (length)
        *length = uint32_t(text.size());
    if (buffer && capacity > 0) {
        // length reports the full text size, while the buffer gets at most capacity - 1 bytes and
        // a NUL: licence "ABCDE" with capacity 4 gives "ABC" and length 5.
        const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return 0;
}

int32_t koc_DownloadBinary(KocHandle handle, ProgressCallback callback, void *context, const char *fileName)
{
    fake::Call &c = fake::Record("koc_DownloadBinary", {handle, fake::P((void *)callback), fake::P(context)});
    c.text = fileName ? fileName : "";
    // A set hook replaces the result queue entirely, so results scripted for this function stay
    // queued.
    if (Get().onDownloadBinary)
        return Get().onDownloadBinary(callback, context, fileName);
    return Get().Next("koc_DownloadBinary", 0);
}

int32_t koc_DownloadXml(KocHandle handle, ProgressCallback callback, void *context, const char *fileName,
                        int32_t target)
{
    fake::Call &c = fake::Record("koc_DownloadXml", {handle, fake::P((void *)callback), fake::P(context), target});
    c.text = fileName ? fileName : "";
    if (Get().onDownloadXml)
        return Get().onDownloadXml(callback, context, fileName, target);
    return Get().Next("koc_DownloadXml", 0);
}

KocResult koc_ClearUserFlash(KocHandle handle, ProgressCallback callback, void *context)
{
    fake::Record("koc_ClearUserFlash", {handle, fake::P((void *)callback), fake::P(context)});
    if (Get().onClearUserFlash)
        return Get().onClearUserFlash(callback, context);
    return Get().Next("koc_ClearUserFlash", 0);
}

KocResult koc_PrepareScan(void)
{
    fake::Record("koc_PrepareScan", {});
    return Get().Next("koc_PrepareScan", 0);
}

KocResult koc_ScanUSB(int32_t mode)
{
    fake::Record("koc_ScanUSB", {mode});
    return Get().Next("koc_ScanUSB", 0);
}

KocResult koc_ScanTCP(int32_t mode, int32_t port)
{
    fake::Record("koc_ScanTCP", {mode, port});
    return Get().Next("koc_ScanTCP", 0);
}

int32_t koc_GetScannedDevice(int32_t index, int32_t reserved, ConnectionRecord *record)
{
    fake::Record("koc_GetScannedDevice", {index, reserved, fake::P(record)});
    const auto &scanned = Get().scanned;
    // No scripted result is used here: the answer is 1 for each index inside scanned and 0 past
    // its end or with a null record, so a loop counting up from 0 stops after scanned.size()
    // devices.
    if (index < 0 || size_t(index) >= scanned.size() || !record)
        return 0;
    *record = scanned[size_t(index)];
    return 1;
}

KocResult koc_ReleaseScan(void)
{
    fake::Record("koc_ReleaseScan", {});
    return Get().Next("koc_ReleaseScan", 0);
}

KocResult koc_Send(KocHandle handle, ReplyRecord *reply, const uint8_t *block, int32_t channel, int32_t waitForReply,
                   int32_t flags)
{
    fake::Call &c = fake::Record("koc_Send", {handle, fake::P(reply), fake::P(block), channel, waitForReply, flags});
    const size_t n = fake::BlockLength(block);
    // The block bytes are stored before any hook runs, so the Call holds them whether or not
    // onSend answers.
    c.block.assign(block, block + n);
    if (Get().onSend)
        return Get().onSend(reply, block);
    const int32_t r = Get().Next("koc_Send", 0);
    // A reply is taken from the queue only on a 0 result with a non-null reply; with the queue
    // empty, *reply is not written.
    if (r == 0 && reply) {
        if (!Get().replies.empty()) {
            *reply = Get().replies.front();
            Get().replies.pop_front();
        }
    }
    return r;
}

KocResult koc_RunScript(KocHandle handle, const char *script, ScriptCallback callback, void *user, int32_t *errorLine)
{
    // The last recorded argument is the value *errorLine holds on entry, or -1 for a null pointer.
    fake::Call &c = fake::Record("koc_RunScript",
                                 {handle, fake::P(script), fake::P((void *)callback), fake::P(user), fake::P(errorLine),
                                  errorLine ? *errorLine : -1});
    c.text = script ? script : "";
    if (Get().onRunScript)
        return Get().onRunScript(script, callback, user, errorLine);
    return Get().Next("koc_RunScript", 0);
}

KocResult koc_GetLastErrorDetail(char *buffer, uint32_t capacity, int32_t *osError)
{
    fake::Record("koc_GetLastErrorDetail", {fake::P(buffer), capacity, fake::P(osError)});
    // The out-parameters are written before the scripted result is taken, so they are filled even
    // when that result is nonzero.
    if (osError)
        *osError = Get().lastOsError;
    if (buffer && capacity > 0) {
        const size_t n = std::min<size_t>(Get().lastErrorDetail.size(), capacity - 1);
        std::memcpy(buffer, Get().lastErrorDetail.data(), n);
        buffer[n] = '\0';
    }
    return Get().Next("koc_GetLastErrorDetail", 0);
}

KocResult koc_SetTraceCallback(KocTraceCallback callback, void *user)
{
    fake::Record("koc_SetTraceCallback", {fake::P((void *)callback), fake::P(user)});
    // The callback and its user pointer are kept so a test can invoke the trace callback itself.
    Get().trace = callback;
    Get().traceUser = user;
    return Get().Next("koc_SetTraceCallback", 0);
}

KocResult koc_SetDefaultTimeout(int32_t milliseconds)
{
    fake::Record("koc_SetDefaultTimeout", {milliseconds});
    return Get().Next("koc_SetDefaultTimeout", 0);
}

KocResult koc_SetInterruptFlag(const volatile int *flag)
{
    fake::Record("koc_SetInterruptFlag", {fake::P((const void *)flag)});
    return Get().Next("koc_SetInterruptFlag", 0);
}

const char *koc_GetLibraryVersion(void)
{
    fake::Record("koc_GetLibraryVersion", {});
    // A string literal lives for the whole process, so the returned pointer stays valid; this
    // function has no scripted result.
    return "0.0.0-fake";
}

} // extern "C"
