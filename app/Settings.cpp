#include "Settings.h"

#include "SettingsFile.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>
#include <cstring>
#include <functional>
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

QString StoreDir()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QLatin1Char('/') + QLatin1String(kVendorFolder);
}

QString StorePath() { return StoreDir() + QLatin1Char('/') + QLatin1String(kStoreFile); }

struct Loaded {
    bool exists = false; // the key itself exists once the file does
    Document doc;
};

// An unreadable, oversized or partly garbled file yields what parses of it
// and is marked damaged, so that the next write keeps it aside.
Loaded Load(const QString &path)
{
    Loaded loaded;
    QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        loaded.doc.keys.push_back(Key{});
        return loaded;
    }
    loaded.exists = true;
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        loaded.doc.keys.push_back(Key{});
        loaded.doc.damaged = true;
        return loaded;
    }
    const QByteArray bytes = file.read(settings_file::kMaxFileSize + 1);
    if (bytes.size() > settings_file::kMaxFileSize || file.error() != QFileDevice::NoError) {
        loaded.doc.keys.push_back(Key{});
        loaded.doc.damaged = true;
        return loaded;
    }
    loaded.doc = settings_file::Parse(bytes);
    return loaded;
}

bool AcquireLock(QLockFile &lock)
{
    // QLockFile's own waiting doubles its pause from 100 ms on, which starves
    // a second writer behind a busy first one; short random pauses do not.
    QDeadlineTimer deadline(kLockWaitMs);
    while (!lock.tryLock(0)) {
        if (lock.error() != QLockFile::LockFailedError || deadline.hasExpired())
            return false;
        QThread::msleep(QRandomGenerator::global()->bounded(1, 4));
    }
    return true;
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

// One read-modify-write of the store under its lock. `after` gets the
// document as written.
bool Modify(const std::function<void(Document &)> &change, Document *after = nullptr)
{
    const QString dir = StoreDir();
    if (!QDir().mkpath(dir))
        return false;
    const QString path = StorePath();
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(kStaleLockMs);
    if (!AcquireLock(lock))
        return false;
    Loaded loaded = Load(path);
    if (loaded.exists && loaded.doc.damaged && !KeepAside(path))
        return false;
    change(loaded.doc);
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = settings_file::Serialize(loaded.doc);
    if (out.write(bytes) != bytes.size() || !out.commit())
        return false;
    if (after)
        *after = std::move(loaded.doc);
    return true;
}

QByteArray Bytes(const char *text) { return QByteArray(text ? text : ""); }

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

SettingsWriteBatch::SettingsWriteBatch() { ++g_batchDepth; }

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

namespace {

} // namespace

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
    const Key *key = loaded.doc.find(Bytes(subKey));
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
    if (!loaded.exists || !loaded.doc.find(keyName)) {
        // Reading a number opens the key for writing, which creates it.
        Document written;
        if (!Modify([&](Document &doc) { doc.findOrAdd(keyName); }, &written))
            return defaultNumber;
        loaded.doc = std::move(written);
    }
    const Key *key = loaded.doc.find(keyName);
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
    const Key *key = loaded.doc.find(Bytes(subKey));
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
