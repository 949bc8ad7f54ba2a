// Random byte chunks into the BRU-5x frame cutter and the track decoder.
// Layout: byte 0 picks Track, each following chunk is a length byte and
// that many bytes.

#include "badge/ProtoBRU5x.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace varlisk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int track = data[0] % 10;
    // Handle 0: no window, so reads are announced to nobody.
    static TProtBRU5x proto(1, 0);
    proto.ResetComm();
    proto.SetTrack(track);
    size_t pos = 1;
    while (pos < size) {
        const size_t len = std::min<size_t>(data[pos], size - pos - 1);
        ++pos;
        proto.ProcessData(data + pos, static_cast<int>(len));
        pos += len;
        // A frame holds at most 512 bytes, sentinels included, and the
        // composed text adds at most two separators.
        if (proto.LastTessera().size() > TProtBRU5x::kMaxFrame + 2)
            std::abort();
    }
    const std::string_view whole(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto text = DecodeTracks(whole, track);
    if ((track >= 1 && track <= 7) != text.has_value())
        std::abort();
    if (text && text->size() > whole.size() + 2)
        std::abort();
    return 0;
}
