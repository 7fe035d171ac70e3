#include "core/Settings.h"

#include "core/SafeFile.h"
#include "core/SettingNames.h"
#include "core/SettingsFile.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

using settings_file::Document;
using settings_file::Key;
using settings_file::Value;

namespace {

// The registry key "SOFTWARE\Korvan GmbH\ROZIzuv" (string resource 102)
// becomes the folder "Korvan GmbH" and the file "ROZIzuv.reg" in the user's
// configuration directory.
const char kVendorFolder[] = "Korvan GmbH";
const char kStoreFile[] = "ROZIzuv.reg";

// Another instance holds the lock only for one read-modify-write, a few
// milliseconds. A lock older than kStaleLockMs is left over: a writer killed
// right after creating the lock file leaves it empty, without the process ID
// by which QLockFile would know it at once. A waiting writer gives up after
// kLockWaitMs, long enough to outlast such a leftover.
constexpr int kStaleLockMs = 5000;
constexpr int kLockWaitMs = 12000;
// Time stamps of some file systems step in whole seconds (FAT in two).
constexpr qint64 kSettledNs = 2'000'000'000;

QString StoreDir()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QLatin1Char('/') + QLatin1String(kVendorFolder);
}

QString StorePath()
{
    return StoreDir() + QLatin1Char('/') + QLatin1String(kStoreFile);
}

// Shared, not copied: a read looks at the parsed store, only a write copies it.
using SharedDocument = std::shared_ptr<const Document>;

struct Loaded {
    bool exists = false; // the key itself exists once the file does
    SharedDocument doc;
};

SharedDocument EmptyDocument(bool damaged)
{
    auto doc = std::make_shared<Document>();
    doc->keys.push_back(Key{});
    doc->damaged = damaged;
    return doc;
}

// The store as parsed last, with the identity of the file it came from. A
// start-up reads a dozen values; the file is parsed once, and again only when
// it changed (every writer renames a new file into place, so another
// process's write gives another inode).
struct ParsedStore {
    QString path;
    FileIdentity identity;
    SharedDocument doc;
};
std::optional<ParsedStore> g_parsed;

// An unreadable, oversized or partly garbled file yields what parses of it
// and is marked damaged, so that the next write keeps it aside.
Loaded Load(const QString &path)
{
    Loaded loaded;
    const FileIdentity now = IdentityOf(path);
    if (now.size < 0 && !QFileInfo(path).isSymLink()) {
        loaded.doc = EmptyDocument(false);
        return loaded;
    }
    if (g_parsed && g_parsed->path == path && g_parsed->identity == now && now.size >= 0) {
        loaded.exists = true;
        loaded.doc = g_parsed->doc;
        return loaded;
    }
    g_parsed.reset();
    loaded.exists = true;
    const FileContents contents = ReadRegularFile(path, settings_file::kMaxFileSize);
    if (!contents.outcome.ok()) {
        loaded.doc = EmptyDocument(true);
        return loaded;
    }
    auto doc = std::make_shared<Document>(settings_file::Parse(contents.bytes));
    // Larger than any store of this program: what parses is used, and the
    // next write keeps the file aside and writes a store of sound size.
    if (contents.bytes.size() > settings_file::kMaxStoreSize)
        doc->damaged = true;
    loaded.doc = doc;
    // A file changed within the time stamps' granularity of its last parse
    // could change again with the same size and time stamp: only a file that
    // has been still for a while is kept parsed (the rule git uses for its index).
    const qint64 nowNs = QDateTime::currentMSecsSinceEpoch() * 1000000;
    if (nowNs - contents.identity.modifiedNs > kSettledNs)
        g_parsed = ParsedStore{path, contents.identity, loaded.doc};
    return loaded;
}

// A store over the cap keeps, of what was recovered, the program's own values
// first and then the others in their order while they fit in three quarters
// of the cap, so the values written next do not push it over again.
void TrimToCap(Document &doc)
{
    if (settings_file::Serialize(doc).size() <= settings_file::kMaxStoreSize)
        return;
    QSet<QString> own;
    for (const char *name : {settings::kTcpServer, settings::kTcpPort, settings::kTimeout, settings::kLastFileType,
                             settings::kMakroFile, settings::kParamScript})
        own.insert(settings_file::FoldedName(name));
    for (const char *name : settings::kLine)
        own.insert(settings_file::FoldedName(name));

    Document trimmed;
    qsizetype size = settings_file::Serialize(trimmed).size();
    const auto keep = [&](const Key &key, const Value &v, bool ownValue) {
        const qsizetype line = settings_file::SerializedLineSize(v) + (key.name.isEmpty() ? 0 : key.name.size() + 8);
        if (!ownValue && size + line > settings_file::kMaxStoreSize / 4 * 3)
            return;
        trimmed.findOrAdd(key.name).set(v.name, v.type, v.data);
        size += line;
    };
    if (const Key *root = doc.find(QByteArray()))
        for (const Value &v : root->values)
            if (own.contains(settings_file::FoldedName(v.name)))
                keep(*root, v, true);
    for (const Key &key : doc.keys)
        for (const Value &v : key.values)
            if (!key.name.isEmpty() || !own.contains(settings_file::FoldedName(v.name)))
                keep(key, v, false);
    if (!trimmed.find(QByteArray()))
        trimmed.keys.insert(trimmed.keys.begin(), Key{});
    doc = std::move(trimmed);
}

// A lock file that is a FIFO (or a link to one or to a device) would hold
// QLockFile's read of the holder's process ID, and the window's start, for
// ever: such a lock file is refused, never opened.
bool LockPathUsable(const QString &lockPath)
{
    struct stat st { };
    if (::stat(QFile::encodeName(lockPath).constData(), &st) != 0)
        return true; // not there (or a dangling link, which QLockFile reports itself)
    return S_ISREG(st.st_mode);
}

enum class LockOutcome { Locked, Busy, Unusable, Failed };

LockOutcome AcquireLock(QLockFile &lock, const QString &lockPath)
{
    // QLockFile's own waiting doubles its pause from 100 ms on, which starves
    // a second writer behind a busy first one; short random pauses do not.
    QDeadlineTimer deadline(kLockWaitMs);
    for (;;) {
        if (!LockPathUsable(lockPath))
            return LockOutcome::Unusable;
        if (lock.tryLock(0))
            return LockOutcome::Locked;
        if (lock.error() != QLockFile::LockFailedError)
            return LockOutcome::Failed;
        if (deadline.hasExpired())
            return LockOutcome::Busy;
        QThread::msleep(QRandomGenerator::global()->bounded(1, 4));
    }
}

// A damaged store is renamed, never overwritten: what the user may still
// want from it stays on disk next to the new one.
bool KeepAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz"));
    QString aside = path + QStringLiteral(".damaged-") + stamp;
    for (int n = 1; QFileInfo::exists(aside) && n < 100; ++n)
        aside = path + QStringLiteral(".damaged-") + stamp + QLatin1Char('-') + QString::number(n);
    return QFile::rename(path, aside);
}

SettingsWriteFailureHandler g_failureHandler;
bool g_lastWriteFailed = false;

// Told once when writes start failing, not at every value of a failing run.
bool Report(bool written, const QString &path, const QString &reason)
{
    if (!written && !g_lastWriteFailed && g_failureHandler)
        g_failureHandler(path, reason);
    g_lastWriteFailed = !written;
    return written;
}

QString ErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// One read-modify-write of the store under its lock. `after` gets the
// document as written. A write that fails leaves the file as it was.
bool Modify(const std::function<void(Document &)> &change, Document *after = nullptr)
{
    const QString dir = StoreDir();
    const QString path = StorePath();
    if (!QDir().mkpath(dir))
        return Report(false, path, ErrorText(QFileInfo(dir).exists() ? ENOTDIR : EACCES));
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(kStaleLockMs);
    const LockOutcome locked = AcquireLock(lock, path + QStringLiteral(".lock"));
    if (locked != LockOutcome::Locked) {
        // QLockFile keeps no errno; a lock it cannot create is most often a
        // full disk or a folder without the right to write.
        const QString lockPath = QDir::toNativeSeparators(path + QStringLiteral(".lock"));
        return Report(false, path,
                      locked == LockOutcome::Busy ? QStringLiteral("Sperrdatei \"%1\" bleibt belegt").arg(lockPath)
                          : locked == LockOutcome::Unusable
                          ? QStringLiteral("Sperrdatei \"%1\" ist keine gewöhnliche Datei").arg(lockPath)
                          : QStringLiteral("Sperrdatei \"%1\" kann nicht angelegt werden").arg(lockPath));
    }
    const Loaded loaded = Load(path);
    Document doc = *loaded.doc;
    if (loaded.exists && doc.damaged) {
        if (!KeepAside(path))
            return Report(false, path, ErrorText(EACCES));
        TrimToCap(doc);
        doc.damaged = false;
    }
    change(doc);
    const FileOutcome written = WriteFileWhole(path, settings_file::Serialize(doc));
    // Whatever happened, the next read looks at the file again.
    g_parsed.reset();
    if (!written.ok())
        return Report(false, path, written.reason);
    Report(true, path, QString());
    if (after)
        *after = std::move(doc);
    return true;
}

QByteArray Bytes(const char *text)
{
    return QByteArray(text ? text : "");
}

struct PendingWrite {
    QByteArray key, name;
    uint32_t type;
    QByteArray data;
};

// Writes held back by open SettingsWriteBatch scopes (UI thread only).
int g_batchDepth = 0;
std::vector<PendingWrite> g_pending;

void WriteValue(const char *subKey, const char *valueName, uint32_t type, const QByteArray &data)
{
    if (!valueName)
        return;
    PendingWrite write{Bytes(subKey), Bytes(valueName), type, data};
    if (g_batchDepth > 0) {
        g_pending.push_back(std::move(write));
        return;
    }
    Modify([&](Document &doc) { doc.findOrAdd(write.key).set(write.name, write.type, write.data); });
}

} // namespace

SettingsWriteBatch::SettingsWriteBatch()
{
    ++g_batchDepth;
}

SettingsWriteBatch::~SettingsWriteBatch()
{
    if (--g_batchDepth > 0 || g_pending.empty())
        return;
    std::vector<PendingWrite> writes;
    writes.swap(g_pending);
    Modify([&](Document &doc) {
        for (const PendingWrite &w : writes)
            doc.findOrAdd(w.key).set(w.name, w.type, w.data);
    });
}

void SetSettingsWriteFailureHandler(SettingsWriteFailureHandler handler)
{
    g_failureHandler = std::move(handler);
    g_lastWriteFailed = false;
}

void WriteSettingText(const char *subKey, const char *valueName, const char *text)
{
    if (!text)
        return;
    QByteArray data(text);
    data.append('\0'); // stored length = text length + 1
    WriteValue(subKey, valueName, settings_file::kTypeSz, data);
}

void WriteSettingNumber(const char *subKey, const char *valueName, uint32_t number)
{
    QByteArray data(4, '\0');
    for (int i = 0; i < 4; ++i)
        data[i] = char((number >> (8 * i)) & 0xFF);
    WriteValue(subKey, valueName, settings_file::kTypeDword, data);
}

void ReadSettingText(const char *subKey, const char *valueName, const char *defaultText, char *buffer,
                     uint32_t bufferSize)
{
    if (!buffer || bufferSize == 0)
        return;
    CopyTextBounded(buffer, bufferSize, defaultText ? defaultText : "");
    const Loaded loaded = Load(StorePath());
    if (!loaded.exists)
        return; // the key is not created by a text read: the default stands
    const Key *key = loaded.doc->find(Bytes(subKey));
    if (!key)
        return;
    const Value *value = valueName ? key->find(Bytes(valueName)) : nullptr;
    bool sound = false;
    if (value && uint32_t(value->data.size()) <= bufferSize) {
        const QByteArray &d = value->data;
        if (value->type == settings_file::kTypeSz || value->type == settings_file::kTypeExpandSz)
            sound = d.endsWith('\0');
        else if (value->type == settings_file::kTypeMultiSz)
            sound = d.endsWith(QByteArray(2, '\0')) || d == QByteArray(1, '\0');
    }
    if (sound)
        std::memcpy(buffer, value->data.constData(), size_t(value->data.size()));
    else
        buffer[0] = '\0';
}

uint32_t ReadSettingNumber(const char *subKey, const char *valueName, uint32_t defaultNumber)
{
    uint32_t number = defaultNumber;
    const QByteArray keyName = Bytes(subKey);
    Loaded loaded = Load(StorePath());
    if (!loaded.exists || !loaded.doc->find(keyName)) {
        // Reading a number opens the key for writing, which creates it.
        Document written;
        if (!Modify([&](Document &doc) { doc.findOrAdd(keyName); }, &written))
            return defaultNumber;
        loaded.doc = std::make_shared<const Document>(std::move(written));
    }
    const Key *key = loaded.doc->find(keyName);
    const Value *value = (key && valueName) ? key->find(Bytes(valueName)) : nullptr;
    if (!value)
        return defaultNumber;
    // Up to four stored bytes over the number, whatever the value's type.
    const qsizetype n = qMin<qsizetype>(4, value->data.size());
    for (qsizetype i = 0; i < n; ++i) {
        const uint32_t shift = uint32_t(8 * i);
        number = (number & ~(0xFFu << shift)) | (uint32_t(static_cast<unsigned char>(value->data[i])) << shift);
    }
    return number;
}

int CopyTextBounded(char *destination, uint32_t destinationSize, const char *source)
{
    const size_t length = std::strlen(source);
    // A zero-sized destination has no room even for the NUL: nothing is written.
    if (destinationSize == 0)
        return 0;
    const size_t copied = qMin<size_t>(length, destinationSize - 1);
    std::memcpy(destination, source, copied);
    destination[copied] = '\0';
    return length < destinationSize ? 1 : 0;
}

std::string ReadSettingTextWhole(const char *subKey, const char *valueName, const char *defaultText)
{
    const std::string fallback = defaultText ? defaultText : "";
    const Loaded loaded = Load(StorePath());
    if (!loaded.exists)
        return fallback;
    const Key *key = loaded.doc->find(Bytes(subKey));
    if (!key)
        return fallback;
    const Value *value = valueName ? key->find(Bytes(valueName)) : nullptr;
    if (!value)
        return std::string();
    const QByteArray &d = value->data;
    bool sound = false;
    if (value->type == settings_file::kTypeSz || value->type == settings_file::kTypeExpandSz)
        sound = d.endsWith('\0');
    else if (value->type == settings_file::kTypeMultiSz)
        sound = d.endsWith(QByteArray(2, '\0')) || d == QByteArray(1, '\0');
    // The text ends at its first NUL, as a read into a buffer would.
    return sound ? std::string(d.constData()) : std::string();
}
