// Stripe text and chip lists come from devices: whatever they hold, building
// the record and decoding the fiscal code must not crash, and a failed decode
// must leave the record as it was.

#include "card/CardRecord.h"
#include "card/FiscalCode.h"
#include "card/PlaceTables.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace varlisk;

namespace {

TCardValues ListFrom(std::string_view text) {
    TCardValues list;
    for (const std::string& line : SplitByChar(text, '\n')) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && eq > 0)
            list.SetValue(line.substr(0, eq), line.substr(eq + 1));
    }
    return list;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool loaded = (LoadShippedPlaceTables(), true);
    (void)loaded;
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        TStripeCard card = CardValuesFromStripe(input);
        const TCardValues before = card.record;
        const int result = DecodeFiscalCode(card.nameText, card.record, true);
        if (result != 0 && result != -1 && result != -2)
            std::abort();
        if (result != 0 && !(card.record == before))
            std::abort();
    } else {
        // personal lines \0 card-data lines \0 serial
        const std::vector<std::string> parts = SplitByChar(input, '\0');
        const TCardValues p = ListFrom(parts.size() > 0 ? parts[0] : "");
        const TCardValues d = ListFrom(parts.size() > 1 ? parts[1] : "");
        try {
            CardValuesFromChip(p, d, parts.size() > 2 ? parts[2] : "");
        } catch (const EConvertError&) {
        }
    }
    return 0;
}
