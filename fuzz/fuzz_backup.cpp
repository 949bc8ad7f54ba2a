// The backup parser over arbitrary bytes. It touches no file: a restore runs
// it on the whole backup before writing anything, so what it accepts is what
// a restore may write. Every accepted name must stay inside the data folder,
// and the accepted entries must make the same backup again.

#include "manager/Backup.h"
#include "system/Log.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace varlisk;

namespace {
bool LeadsOutside(const std::string& relative) {
    if (relative.empty() || relative.front() == '/' || relative.back() == '/')
        return true;
    size_t start = 0;
    for (;;) {
        const size_t slash = relative.find('/', start);
        const std::string_view part = std::string_view(relative).substr(start, slash - start);
        if (part == "..")
            return true;
        if (slash == std::string::npos)
            return part == "." || part.empty();
        start = slash + 1;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<TBackupEntry> entries;
    try {
        entries = ParseBackup(bytes, "fuzz.bkx");
    } catch (const EDontLogException&) {
        return 0;
    }
    std::string again(BackupHeader);
    for (const auto& e : entries) {
        if (LeadsOutside(StoredNameToRelativePath(e.name)))
            __builtin_trap();
        again += FormatBackupEntry(e);
    }
    if (ParseBackup(again, "fuzz.bkx") != entries)
        __builtin_trap();
    return 0;
}
