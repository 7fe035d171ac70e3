// SettingsFile.h - the text form of the settings store, one typed value a line.
//
//   ; comment
//   "TCP Server"=sz:"192.168.1.20"
//   "LastFileType"=dword:0000000a
//   "Raw"=hex(7):61,00,00
//   [SubKey]
//   "Name"=sz:"value of the sub-key"
//
// Values before the first section belong to the key itself; a section is a
// sub-key. Names and texts are Windows-1252 bytes: printable ASCII stands as
// it is, 0xA0..0xFF as their Latin-1 characters, every other byte as \xHH,
// and \" and \\ escape the quote and the backslash. The registry types are
// kept by number, so a value of a type this program never writes survives a
// rewrite unchanged.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <vector>

namespace settings_file {

enum ValueType : uint32_t {
    kTypeNone = 0,
    kTypeSz = 1,
    kTypeExpandSz = 2,
    kTypeBinary = 3,
    kTypeDword = 4,
    kTypeMultiSz = 7,
};

struct Value {
    QByteArray name;
    uint32_t type = kTypeNone;
    QByteArray data; // the stored bytes, as the registry keeps them (texts with their NUL)
};

struct Key {
    QByteArray name; // empty: the key itself; else the sub-key
    std::vector<Value> values;
    QHash<QString, size_t> index; // folded name -> position in values

    const Value *find(const QByteArray &valueName) const;
    // Replaces the value of that name (whatever its type) or appends it.
    void set(const QByteArray &valueName, uint32_t type, const QByteArray &data);
};

struct Document {
    std::vector<Key> keys; // the key itself first, when present
    bool damaged = false;  // some line did not parse; its value is left out

    const Key *find(const QByteArray &keyName) const;
    Key &findOrAdd(const QByteArray &keyName);
};

// Files larger than this are not read at all (a store of this program holds a
// few kilobytes; anything this large is not one of ours).
inline constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;
// A store larger than this is read, but kept aside at the next write like a
// damaged one; the new store holds what was recovered of it up to this size.
// The program's own values (eight send lines of up to 5000 bytes, a few
// short texts) stay far below it.
inline constexpr qint64 kMaxStoreSize = 1024 * 1024;

// Parses the file's bytes; lines that parse are kept, the others mark the
// document damaged. The key itself is always present in the result.
Document Parse(const QByteArray &bytes);
QByteArray Serialize(const Document &doc);
// The bytes that the value's line takes in the file.
qsizetype SerializedLineSize(const Value &value);

// Registry names compare without regard to case.
bool SameName(const QByteArray &a, const QByteArray &b);
QString FoldedName(const QByteArray &name);

} // namespace settings_file
