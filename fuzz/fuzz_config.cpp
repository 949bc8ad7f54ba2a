// The configuration reader and the profile list reader over arbitrary bytes:
// no crash, and whatever they make of the bytes is written and read back
// unchanged.

#include "manager/ConfigFiles.h"
#include "manager/Profiles.h"
#include "manager/TextLines.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace varlisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    TTSCfg cfg;
    DefaultConfig(cfg);
    ParseConfigText(cfg, bytes);
    if (!cfg.ricalcolacheckid)
        __builtin_trap();
    TTSCfg again;
    DefaultConfig(again);
    ParseConfigText(again, FormatConfigText(cfg));
    if (!(again == cfg))
        __builtin_trap();

    const TProfileList profiles = ParseProfileList(DecodeTextFileBytes(bytes));
    if (ParseProfileList(FormatProfileList(profiles)) != profiles)
        __builtin_trap();

    const TLines lines = SplitLines(bytes);
    if (SplitLines(JoinLinesCrLf(lines)) != lines)
        __builtin_trap();
    return 0;
}
