// Random bytes into the scanner's line cutter and the scan reader. The same
// bytes, whole or split again into pieces (the split points come from the
// bytes themselves), must give the same lines; no line outgrows the bound,
// and a line that makes a record holds a fiscal code of 16 characters.

#include "barcode/BarcodeLine.h"
#include "barcode/BarcodeRecord.h"
#include "card/PlaceTables.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace varlisk;

namespace {

const TPlaceTables& Tables() {
    static const TPlaceTables tables = [] {
        TPlaceTables t;
        t.LoadPlaces({"H501;Roma;RM;00100;Roma;12", "Z110;FRANCIA;;;;99"});
        return t;
    }();
    return tables;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    TBarcodeFramer whole;
    TBarcodeFramer::Lines wholeLines;
    whole.Feed(bytes, wholeLines);

    TBarcodeFramer split;
    TBarcodeFramer::Lines splitLines;
    size_t i = 0;
    while (i < size) {
        const size_t n = std::min<size_t>(1 + data[i] % 7, size - i);
        split.Feed(bytes.substr(i, n), splitLines);
        i += n;
    }
    if (wholeLines != splitLines)
        std::abort();

    for (const auto& line : wholeLines) {
        if (line.text.size() > TBarcodeFramer::kMaxLine || (line.overlong && !line.text.empty()))
            std::abort();
        if (!line.overlong && (line.text.empty() || static_cast<unsigned char>(line.text.front()) <= ' ' ||
                               static_cast<unsigned char>(line.text.back()) <= ' '))
            std::abort();
        const TBarcodeRead read = ReadBarcodeLine(line.text, TDate{2024, 6, 15}, Tables());
        if ((read.verdict == TBarcodeVerdict::FiscalCode) != (read.record.Value("CODIFSCALE").size() == 16))
            std::abort();
    }
    return 0;
}
