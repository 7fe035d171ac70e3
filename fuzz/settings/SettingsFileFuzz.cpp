// Fuzzes the settings file parser with any bytes. Traps when a file that the
// program wrote does not read back as the same values, when the writer's own
// output counts as damaged, or when a second rewrite changes the file.
#include "core/SettingsFile.h"

#include <cstddef>
#include <cstdint>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace settings_file;
    const Document doc = Parse(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    Check(!doc.keys.empty() && doc.keys[0].name.isEmpty());

    const QByteArray written = Serialize(doc);
    const Document back = Parse(written);
    Check(!back.damaged);
    Check(back.keys.size() == doc.keys.size());
    for (size_t k = 0; k < doc.keys.size(); ++k) {
        Check(SameName(back.keys[k].name, doc.keys[k].name));
        Check(back.keys[k].values.size() == doc.keys[k].values.size());
        for (size_t i = 0; i < doc.keys[k].values.size(); ++i) {
            const Value &a = doc.keys[k].values[i];
            const Value &b = back.keys[k].values[i];
            Check(a.name == b.name && a.type == b.type && a.data == b.data);
        }
    }
    Check(Serialize(back) == written);
    return 0;
}
