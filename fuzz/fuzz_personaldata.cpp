// ParsePersonalData over any bytes: it may reject them (ESmartCardException)
// but never reads outside them and never gives more than the 16 fields.

#include "smartcard/CNSFiles.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    varlisk::TKeyValueLines lines;
    try {
        varlisk::ParsePersonalData(bytes, lines);
    } catch (const varlisk::ESmartCardException&) {
    }
    size_t valueBytes = 0;
    for (const auto& [key, value] : lines)
        valueBytes += value.size();
    if (lines.size() > 16 || valueBytes > size)
        __builtin_trap();
    return 0;
}
