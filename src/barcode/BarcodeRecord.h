#pragma once

// What a scanned line means: the health card's front carries the fiscal code
// as a barcode, and that code alone makes a record, completed from the code
// as a stripe's would be. Names, card number and addresses stay empty.

#include "card/CardValues.h"
#include "system/Clock.h"

#include <string>
#include <string_view>

namespace varlisk {

class TPlaceTables;

// How the logs and /STATUS name the scanner.
inline constexpr const char* kBarcodeSourceName = "CODICE A BARRE";

enum class TBarcodeVerdict {
    FiscalCode,          // the record is ready
    WrongCheckCharacter, // a fiscal code's shape with the wrong last letter (a misread)
    NotRecognized,       // a product code, noise, an impossible date, ...
};

struct TBarcodeRead {
    TBarcodeVerdict verdict = TBarcodeVerdict::NotRecognized;
    TCardValues record; // only with TBarcodeVerdict::FiscalCode
    // The birth date lay outside every known period of the birth place.
    bool placeUncertain = false;
};

// The log line for a scan that delivers nothing (Windows-1252). It never
// holds the scanned text: the log reaches the journal, and a misread code is
// still somebody's.
std::string BarcodeRefusalText(TBarcodeVerdict verdict);

// A cleaned scanned line (see TBarcodeFramer) against the given date and
// place tables. Lower-case letters count as capitals.
TBarcodeRead ReadBarcodeLine(std::string_view line, const TDate& today, const TPlaceTables& places);
// The same on today's date and the program-wide tables; an uncertain birth
// place is logged as a stripe's is.
TBarcodeRead ReadBarcodeLine(std::string_view line);

} // namespace varlisk
