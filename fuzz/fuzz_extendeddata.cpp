// ParseExtendedData over the reader's 701-byte buffer filled with any bytes,
// and the BER item reader at every position: values stay inside the data and
// every item read at a position with two bytes left moves on by two or more.

#include "smartcard/CNSFiles.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string buffer(reinterpret_cast<const char*>(data), std::min(size, varlisk::cns::kExtendedFileSize - 1));
    buffer.resize(varlisk::cns::kExtendedFileSize, '\0');

    const varlisk::TKeyValueLines lines = varlisk::ParseExtendedData(buffer);
    if (lines.size() > buffer.size() / 2)
        __builtin_trap();

    const auto end = static_cast<int64_t>(buffer.size());
    for (int64_t start = 1; start < end; ++start) {
        int64_t p = start;
        const varlisk::TBerItem item = varlisk::ReadBerItem(buffer, p);
        if (p < start + 2 || p > end + 1)
            __builtin_trap();
        if (!item.value.empty() &&
            (item.value.data() < buffer.data() || item.value.data() + item.value.size() > buffer.data() + end))
            __builtin_trap();
    }
    return 0;
}
