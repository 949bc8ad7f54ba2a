#pragma once

// Building the card record from what a reader delivers: the chip's two
// key=value lists and serial, or the magnetic stripe's track text.

#include "card/CardValues.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace varlisk {

// A text that should hold only digits does not. The message (Windows-1252)
// names the offending text.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Luhn check digit (0 to 9) to append to a text of decimal digits; throws
// EConvertError when a character is not a digit.
int LuhnCheckDigit(std::string_view digits);

// The record of a chip read, without the read time stamp. personal holds the
// personal-data file's keys ("CODICE_FISCALE", "DATA_NASCITA" as ddmmyyyy,
// "ENTE_EMETTITORE", ...), cardData the extended file's keys ("INDIRIZZO",
// "DATA_NASCITA" as yyyymmdd, "ENTE_SETTORE", ...). Missing birth data are
// completed from the fiscal code. Throws EConvertError when the card number
// made from the lists and the serial is not all digits.
TCardValues CardValuesFromChip(const TCardValues& personal, const TCardValues& cardData, std::string_view serial);

struct TStripeCard {
    TCardValues record;   // "CODIFSCALE" and possibly "NUMTESSERA"
    std::string nameText; // surname and names as the stripe holds them, for DecodeFiscalCode
};

// Track 1 and track 2 separated by CR. Decoding the fiscal code is left to
// the caller, whose failure decides whether the read is delivered.
TStripeCard CardValuesFromStripe(std::string_view trackText);

// The 32-digit form of a fiscal code some stripes carry (two digits per
// character); empty when a pair is not made of digits.
std::string DecodeNumericFiscalCode(std::string_view digits);

} // namespace varlisk
