/*
 * Reads and writes the settings store as UTF-8 text lines of typed values grouped under bracketed
 * sections, held in a Document of Keys. Parse splits the bytes into lines, drops malformed UTF-8
 * and skips comments. A section line switches the current Key; every other line goes to
 * ParseLineValue, which uses LineParser to decode escaped Windows-1252 names and texts, dwords and
 * hex byte lists. Serialize goes the other way through ValueLine and AppendEscaped, using the
 * readable form only when the bytes read back unchanged and hex otherwise. Names match
 * case-insensitively through FoldedName, and each Key's index must follow its values.
 */
#include "core/SettingsFile.h"

#include "core/Text.h"

#include <QString>

namespace settings_file {

namespace {

// Serialize writes this at the top of every file; each of its lines starts with ';', so Parse
// skips them as comments when the file is read back.
const char kHeader[] = "; ROzIzuv settings: one value a line, \"name\"=type:data\n"
                       "; types: sz:\"text\", expand_sz:\"text\", dword:8 hex digits, hex(type):bytes\n"
                       "; texts are Windows-1252 bytes; \\xHH stands for a byte without a plain character\n";

// A character of the file as the Windows-1252 byte it stands for; false when
// it stands for none (controls must be escaped, other scripts do not exist there).
bool ByteOfChar(char32_t c, char &byte)
{
    // Printable ASCII and 0xA0..0xFF stand for the byte of the same number, so they need no table
    // look-up.
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) {
        byte = char(c);
        return true;
    }
    if (c < 0x80 || c > 0xFFFF)
        return false;
    // ToCp1252 turns one QChar into exactly one byte. Only results in 0x80..0x9F are real
    // mappings, because ASCII and Latin-1 were handled above and anything else comes back as '?';
    // a lone surrogate, for example, yields 0x3F and is refused.
    const QByteArray mapped = ToCp1252(QString(QChar(char16_t(c))));
    const unsigned char b = static_cast<unsigned char>(mapped.at(0));
    if (b < 0x80 || b > 0x9F)
        return false; // '?' for an unmappable character
    byte = char(b);
    return true;
}

int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Cursor over one line of the file: m_pos only moves forward. A failed read may leave it partway
// through, so the caller gives up the whole line on false.
class LineParser {
public:
    explicit LineParser(const QString &line) : m_s(line) { }

    bool atEnd() const { return m_pos >= m_s.size(); }
    void skipBlanks()
    {
        while (!atEnd() && (m_s[m_pos] == QLatin1Char(' ') || m_s[m_pos] == QLatin1Char('\t')))
            ++m_pos;
    }
    // Matches word literally and case-sensitively at the cursor, moving past it only on a match;
    // this lets ParseLineValue try the type tags one after another.
    bool take(QLatin1StringView word)
    {
        if (!QStringView(m_s).mid(m_pos).startsWith(word))
            return false;
        m_pos += word.size();
        return true;
    }
    bool take(char c) { return take(QLatin1StringView(&c, 1)); }

    // Escaped bytes up to `terminator`, which is consumed.
    bool escaped(char terminator, QByteArray &out)
    {
        // Running out of line before the terminator fails. So do a backslash at the very end and
        // any escape other than \\, \" or \x followed by two hex digits.
        while (!atEnd()) {
            const QChar c = m_s[m_pos++];
            // The terminator is tested before escapes, so inside the text it can appear only
            // escaped: a section named a]b must be written [a\x5db].
            if (c == QLatin1Char(terminator))
                return true;
            if (c == QLatin1Char('\\')) {
                if (atEnd())
                    return false;
                const QChar e = m_s[m_pos++];
                if (e == QLatin1Char('\\') || e == QLatin1Char('"')) {
                    out.append(char(e.unicode()));
                } else if (e == QLatin1Char('x') && m_pos + 1 < m_s.size() && HexDigit(m_s[m_pos]) >= 0 &&
                           HexDigit(m_s[m_pos + 1]) >= 0) {
                    out.append(char(HexDigit(m_s[m_pos]) * 16 + HexDigit(m_s[m_pos + 1])));
                    m_pos += 2;
                } else {
                    return false;
                }
                continue;
            }
            // A surrogate pair is joined into one code point so ByteOfChar refuses it as a whole
            // rather than as two halves.
            char32_t code = c.unicode();
            if (c.isHighSurrogate() && !atEnd() && m_s[m_pos].isLowSurrogate())
                code = QChar::surrogateToUcs4(c, m_s[m_pos++]);
            char byte;
            if (!ByteOfChar(code, byte))
                return false;
            out.append(byte);
        }
        return false;
    }

    // 1..maxDigits hex digits.
    bool hexNumber(int maxDigits, uint32_t &value)
    {
        // Stops at the first non-hex character. More than maxDigits digits fail even with leading
        // zeros, which keeps an 8-digit value inside uint32_t: dword:000000001 is rejected.
        value = 0;
        int digits = 0;
        while (!atEnd() && HexDigit(m_s[m_pos]) >= 0) {
            if (++digits > maxDigits)
                return false;
            value = value * 16 + uint32_t(HexDigit(m_s[m_pos++]));
        }
        return digits > 0;
    }

    // "aa,bb,cc" (blanks allowed around the commas); empty is no bytes.
    bool hexBytes(QByteArray &out)
    {
        skipBlanks();
        if (atEnd())
            return true;
        for (;;) {
            skipBlanks();
            uint32_t b;
            const qsizetype start = m_pos;
            // Each byte needs exactly two digits: 61,0,00 fails on the single 0, and a trailing
            // comma fails because no digit follows it.
            if (!hexNumber(2, b) || m_pos - start != 2)
                return false;
            out.append(char(b));
            skipBlanks();
            if (atEnd())
                return true;
            if (!take(','))
                return false;
        }
    }

    bool onlyBlanksLeft()
    {
        skipBlanks();
        return atEnd();
    }

private:
    // Held by reference, so the QString given to the constructor must outlive the parser; Parse
    // keeps each line in a local for that.
    const QString &m_s;
    qsizetype m_pos = 0;
};

// Expects the name in quotes, blanks allowed around '=', then one tag: sz:, expand_sz:, dword:,
// hex: or hex(type):. Any other tag fails the line.
bool ParseLineValue(LineParser &p, Value &value)
{
    if (!p.take('"') || !p.escaped('"', value.name))
        return false;
    p.skipBlanks();
    if (!p.take('='))
        return false;
    p.skipBlanks();
    uint32_t type = 0;
    if (p.take(QLatin1StringView("sz:")))
        type = kTypeSz;
    else if (p.take(QLatin1StringView("expand_sz:")))
        type = kTypeExpandSz;
    if (type != 0) {
        // A text must close with its quote and be followed only by blanks. Its decoded bytes get a
        // NUL appended, as the registry keeps them: sz:"ab" stores 61 62 00.
        if (!p.take('"') || !p.escaped('"', value.data) || !p.onlyBlanksLeft())
            return false;
        value.type = type;
        value.data.append('\0');
        return true;
    }
    if (p.take(QLatin1StringView("dword:"))) {
        uint32_t n;
        if (!p.hexNumber(8, n) || !p.onlyBlanksLeft())
            return false;
        value.type = kTypeDword;
        // Stored little-endian: dword:0000000a gives the bytes 0a 00 00 00.
        value.data = QByteArray(4, '\0');
        for (int i = 0; i < 4; ++i)
            value.data[i] = char((n >> (8 * i)) & 0xFF);
        return true;
    }
    if (p.take(QLatin1StringView("hex:"))) {
        value.type = kTypeBinary;
        return p.hexBytes(value.data);
    }
    if (p.take(QLatin1StringView("hex("))) {
        // The type in parentheses is hex, so hex(7) is type 7, and hex(1):61,00 reads back as a
        // text of type 1 with those raw bytes.
        if (!p.hexNumber(8, value.type) || !p.take(')') || !p.take(':'))
            return false;
        return p.hexBytes(value.data);
    }
    return false;
}

// Writes bytes in the form escaped reads back. Quote and backslash are escaped, and printable
// ASCII and 0xA0..0xFF appear as the character of the same number. Everything else, including
// 0x80..0x9F and the terminator, becomes lower-case \xHH.
void AppendEscaped(QString &out, const QByteArray &bytes, char terminator)
{
    for (const char ch : bytes) {
        const unsigned char b = static_cast<unsigned char>(ch);
        if (b == '\\' || b == '"') {
            out.append(QLatin1Char('\\')).append(QLatin1Char(char(b)));
        } else if (b != static_cast<unsigned char>(terminator) && ((b >= 0x20 && b <= 0x7E) || b >= 0xA0)) {
            out.append(QChar(char16_t(b)));
        } else {
            out.append(QStringLiteral("\\x%1").arg(uint(b), 2, 16, QLatin1Char('0')));
        }
    }
}

// Well-formed UTF-8 without NUL bytes (shortest forms, no surrogates).
bool IsCleanUtf8(const QByteArray &bytes)
{
    // Checks each lead byte's range and its continuation bytes, rebuilding the code point to
    // reject overlong forms, surrogates and values above U+10FFFF. C0, C1 and F5..FF can never
    // lead.
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const auto *end = p + bytes.size();
    while (p < end) {
        const unsigned char b = *p;
        if (b >= 0x01 && b < 0x80) {
            ++p;
            continue;
        }
        int extra;
        char32_t code;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            code = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            code = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            code = b & 0x07;
        } else {
            return false; // NUL, a continuation byte out of place, or an invalid lead
        }
        // The lead byte and its continuations need extra + 1 bytes: E2 82 at the end of a line
        // fails here.
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        // ED A0 80 decodes to 0xD800 and fails here, as does F4 90 80 80 (0x110000). Two-byte
        // forms cannot be overlong because C0 and C1 were refused as leads.
        if ((extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
            (extra == 3 && (code < 0x10000 || code > 0x10FFFF)))
            return false;
        p += extra + 1;
    }
    return true;
}

bool IsPlainText(const QByteArray &data)
{
    // True only when the single NUL is the last byte, the one shape the sz form reproduces once
    // Parse appends its NUL.
    return !data.isEmpty() && data.endsWith('\0') && data.indexOf('\0') == data.size() - 1;
}

QString ValueLine(const Value &v)
{
    QString line = QStringLiteral("\"");
    AppendEscaped(line, v.name, '"');
    line.append(QStringLiteral("\"="));
    // A text without its trailing NUL, or with an inner NUL, falls through to hex(1): or hex(2):
    // so its bytes survive the round trip; sz data 61 62 is written hex(1):61,62.
    if ((v.type == kTypeSz || v.type == kTypeExpandSz) && IsPlainText(v.data)) {
        line.append(v.type == kTypeSz ? QStringLiteral("sz:\"") : QStringLiteral("expand_sz:\""));
        AppendEscaped(line, v.data.left(v.data.size() - 1), '"');
        line.append(QLatin1Char('"'));
    } else if (v.type == kTypeDword && v.data.size() == 4) {
        uint32_t n = 0;
        for (int i = 3; i >= 0; --i)
            n = (n << 8) | static_cast<unsigned char>(v.data[i]);
        line.append(QStringLiteral("dword:%1").arg(n, 8, 16, QLatin1Char('0')));
    } else {
        // The type is written in unpadded hex, as hexNumber reads it back: type 7 becomes hex(7):.
        line.append(v.type == kTypeBinary ? QStringLiteral("hex:") : QStringLiteral("hex(%1):").arg(v.type, 0, 16));
        for (qsizetype i = 0; i < v.data.size(); ++i) {
            if (i > 0)
                line.append(QLatin1Char(','));
            line.append(QStringLiteral("%1").arg(uint(static_cast<unsigned char>(v.data[i])), 2, 16, QLatin1Char('0')));
        }
    }
    line.append(QLatin1Char('\n'));
    return line;
}

} // namespace

// Decoding from Windows-1252 before folding lets bytes above 0x7F fold as the characters they
// decode to, not only ASCII letters.
QString FoldedName(const QByteArray &name)
{
    return FromCp1252(name).toCaseFolded();
}

bool SameName(const QByteArray &a, const QByteArray &b)
{
    return FoldedName(a) == FoldedName(b);
}

// Looks the folded name up in the index rather than scanning values, so the index must hold every
// value's folded name with its position.
const Value *Key::find(const QByteArray &valueName) const
{
    const auto it = index.constFind(FoldedName(valueName));
    return it == index.constEnd() ? nullptr : &values[*it];
}

// An existing name in any case keeps its first spelling and its place; only type and data change.
// Given "A"=dword:1 then "a"=dword:2, Parse keeps name A with data 02 00 00 00.
void Key::set(const QByteArray &valueName, uint32_t type, const QByteArray &data)
{
    const QString folded = FoldedName(valueName);
    const auto it = index.constFind(folded);
    if (it != index.constEnd()) {
        values[*it].type = type;
        values[*it].data = data;
        return;
    }
    // The position is taken before push_back, so it is the slot the new value occupies.
    index.insert(folded, values.size());
    values.push_back(Value{valueName, type, data});
}

// Linear search by folded name; the empty name finds the key itself.
const Key *Document::find(const QByteArray &keyName) const
{
    for (const Key &k : keys)
        if (SameName(k.name, keyName))
            return &k;
    return nullptr;
}

// Appends only when no key of that name exists in any case. The reference lasts only until keys
// grows again, so Parse finds the key again by position.
Key &Document::findOrAdd(const QByteArray &keyName)
{
    for (Key &k : keys)
        if (SameName(k.name, keyName))
            return k;
    keys.push_back(Key{keyName, {}, {}});
    return keys.back();
}

Document Parse(const QByteArray &bytes)
{
    Document doc;
    // The root key, with an empty name, starts at position 0 with current on it, so values before
    // the first section land there.
    doc.keys.push_back(Key{});
    size_t current = 0;
    qsizetype start = 0;
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        QByteArray raw = bytes.mid(start, end - start);
        // Start moves past the newline before the line is examined, so a skipped line still
        // advances. Text after the last newline is read as a final line, and a CR before the
        // newline is dropped so CRLF files parse alike.
        start = end + 1;
        if (raw.endsWith('\r'))
            raw.chop(1);

        // Invalid UTF-8 or a NUL drops the whole line rather than letting fromUtf8 substitute
        // characters.
        if (!IsCleanUtf8(raw)) {
            doc.damaged = true;
            continue;
        }
        const QString line = QString::fromUtf8(raw);
        LineParser p(line);
        p.skipBlanks();
        // Blank lines and lines whose first non-blank is ';' or '#' are skipped without marking
        // damage.
        if (p.atEnd() || p.take(';') || p.take('#'))
            continue;
        if (p.take('[')) {
            QByteArray name;
            if (!p.escaped(']', name) || !p.onlyBlanksLeft()) {
                doc.damaged = true;
                continue;
            }
            // [Sub] and [sub] share one key, and [] matches the root key, so the values after it
            // go back to position 0.
            doc.findOrAdd(name);
            for (size_t i = 0; i < doc.keys.size(); ++i)
                if (SameName(doc.keys[i].name, name))
                    current = i;
            continue;
        }
        Value value;
        if (!ParseLineValue(p, value)) {
            doc.damaged = true;
            continue;
        }
        // Repeated names go through Key::set, so the last line of a name wins.
        doc.keys[current].set(value.name, value.type, value.data);
    }
    return doc;
}

// Counts UTF-8 bytes including the newline, where 0xA0..0xFF take two each: name A with dword 1
// gives "A"=dword:00000001 and a newline, 19 bytes.
qsizetype SerializedLineSize(const Value &value)
{
    return ValueLine(value).toUtf8().size();
}

QByteArray Serialize(const Document &doc)
{
    QString text = QString::fromLatin1(kHeader);
    // The key's own values come first: they stand before any section.
    if (const Key *root = doc.find(QByteArray()))
        for (const Value &v : root->values)
            text.append(ValueLine(v));
    // Sections follow in the order of keys, each after a blank line. The root key, already written
    // without a header, is skipped by its empty name.
    for (const Key &key : doc.keys) {
        if (key.name.isEmpty())
            continue;
        text.append(QStringLiteral("\n["));
        AppendEscaped(text, key.name, ']');
        text.append(QStringLiteral("]\n"));
        for (const Value &v : key.values)
            text.append(ValueLine(v));
    }
    // AppendEscaped emits only ASCII and 0xA0..0xFF, which UTF-8 encodes as IsCleanUtf8 accepts on
    // reading.
    return text.toUtf8();
}

} // namespace settings_file
