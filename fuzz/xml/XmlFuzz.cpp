// Fuzzes the check an XML download makes before anything is sent: the whole
// file's bytes go to pugixml's load_buffer with its default options, as the
// library does. pugixml is the system's build, without coverage, so the fuzzer
// cannot find its way into documents alone: half the inputs are the bytes as
// they are, the other half a file assembled from XML pieces picked by the
// input. A document that loads is walked whole, every string it gives read to
// its end here (where ASan sees the reads), then written out and loaded again:
// a file the check passes must not turn into one it rejects.
#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void ReadString(const pugi::char_t *p)
{
    Check(p != nullptr);
    volatile size_t length = 0;
    while (*p++)
        length = length + 1;
}

struct Walker : pugi::xml_tree_walker {
    bool for_each(pugi::xml_node &node) override
    {
        ReadString(node.name());
        ReadString(node.value());
        for (pugi::xml_attribute a : node.attributes()) {
            ReadString(a.name());
            ReadString(a.value());
        }
        return true;
    }
};

const char *const kPieces[] = {
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
    "<?xml version=\"1.0\" encoding=\"windows-1252\"?>",
    "<?xml version=\"1.0\" encoding=\"UTF-16\"?>",
    "\xEF\xBB\xBF",
    "\xFF\xFE",
    "\xFE\xFF",
    "<download",
    "</download>",
    "<block",
    "</block>",
    "<param",
    "/>",
    ">",
    " target=\"",
    " name=\"",
    " address=\"0x",
    "\"",
    "'",
    "=",
    "<!--",
    "-->",
    "<![CDATA[",
    "]]>",
    "<!DOCTYPE d [<!ENTITY e \"x\">]>",
    "<!DOCTYPE",
    "&amp;",
    "&lt;",
    "&#x",
    "&#",
    ";",
    "&e;",
    "<?pi ",
    "?>",
    "\xC3\xA4",
    "\xE4",
    "\r\n",
    "\n",
    " ",
    "\t",
    "0",
    "1A",
    "ff",
    "\0",
};
constexpr size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];

// Each input byte picks a piece; a byte past the table's end stands for itself.
std::vector<uint8_t> Assemble(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> file;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] < kPieceCount) {
            const char *piece = kPieces[data[i]];
            const size_t length = *piece ? std::strlen(piece) : 1;
            file.insert(file.end(), piece, piece + length);
        } else {
            file.push_back(data[i]);
        }
    }
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The library reads the file into a vector and hands over its data pointer.
    const std::vector<uint8_t> content =
        (data[0] & 1) ? Assemble(data + 1, size - 1) : std::vector<uint8_t>(data + 1, data + size);
    pugi::xml_document document;
    if (!document.load_buffer(content.data(), content.size()))
        return 0;

    Walker walker;
    Check(document.traverse(walker));

    std::ostringstream saved;
    document.save(saved, PUGIXML_TEXT("\t"), pugi::format_default, pugi::encoding_utf8);
    const std::string again = saved.str();
    pugi::xml_document reloaded;
    Check(bool(reloaded.load_buffer(again.data(), again.size())));
    return 0;
}
