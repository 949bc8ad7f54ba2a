/*
 * Turns a cleaned scanned line into a verdict and, for a fiscal code, a record. The text is
 * upper-cased, then checked for shape and check character. It is stored as CODIFSCALE and
 * completed by DecodeFiscalCode. A decode that does not return kDecodeOk turns the verdict back to
 * NotRecognized and clears the record.
 */
#include "barcode/BarcodeRecord.h"

#include "card/FiscalCode.h"
#include "card/PlaceTables.h"

namespace varlisk {

namespace {

std::string UpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The verdict of the text alone, before the date is decoded.
TBarcodeVerdict CheckShape(const std::string& code) {
    if (!HasFiscalCodeShape(code))
        return TBarcodeVerdict::NotRecognized;
    // Reached only after the shape check: the first 15 characters give the expected check
    // character, which is compared with the 16th.
    if (FiscalCheckCharacter(std::string_view(code).substr(0, 15)) != code[15])
        return TBarcodeVerdict::WrongCheckCharacter;
    return TBarcodeVerdict::FiscalCode;
}

// The overload passes decode, which gets the record already holding CODIFSCALE and the uncertain
// flag to set.
template <typename Decode> TBarcodeRead ReadWith(std::string_view line, Decode decode) {
    TBarcodeRead read;
    const std::string code = UpperAscii(line);
    read.verdict = CheckShape(code);
    if (read.verdict != TBarcodeVerdict::FiscalCode)
        return read;
    read.record.SetValue("CODIFSCALE", code);
    // No name on the barcode: the decode leaves surname and name empty.
    if (decode(read.record, read.placeUncertain) != kDecodeOk) {
        read.verdict = TBarcodeVerdict::NotRecognized;
        read.record.Clear();
    }
    return read;
}

} // namespace

std::string BarcodeRefusalText(TBarcodeVerdict verdict) {
    switch (verdict) {
    case TBarcodeVerdict::WrongCheckCharacter:
        return "Codice a barre non riconosciuto: codice fiscale con carattere di controllo errato";
    case TBarcodeVerdict::NotRecognized:
        return "Codice a barre non riconosciuto";
    case TBarcodeVerdict::FiscalCode:
        break;
    }
    // FiscalCode is not a refusal, so it yields an empty string.
    return {};
}

TBarcodeRead ReadBarcodeLine(std::string_view line, const TDate& today, const TPlaceTables& places) {
    return ReadWith(line, [&](TCardValues& record, bool& uncertain) {
        return DecodeFiscalCode("", record, true, today, places, uncertain);
    });
}

TBarcodeRead ReadBarcodeLine(std::string_view line) {
    return ReadWith(line, [](TCardValues& record, bool& uncertain) {
        // This DecodeFiscalCode call takes no flag, so the flag is cleared here.
        uncertain = false;
        return DecodeFiscalCode("", record, true);
    });
}

} // namespace varlisk
