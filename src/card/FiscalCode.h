#pragma once

// Italian fiscal code (codice fiscale): decoding into card-record keys and the
// surname-and-name code.

#include "card/CardValues.h"
#include "system/Clock.h"

#include <string>
#include <string_view>
#include <vector>

namespace varlisk {

class TPlaceTables;

constexpr int kDecodeOk = 0;
constexpr int kDecodeNoCode = -1;  // the record holds no 16-character code
constexpr int kDecodeInvalid = -2; // the code cannot be decoded

// Record key written ("S") when no period of the birth place covers the
// birth date, so that the place shown is the nearest period's.
inline constexpr const char* kUncertainPlaceKey = "LUOGOINCERTO";

// Decodes the code under "CODIFSCALE", splits nameText (surname and names as
// on the stripe) with the help of the code's first six letters, and writes
// the birth and place keys, the place as it was on the birth date. Never
// throws; on failure the record is untouched.
// centuryByDate: a two-digit year whose birthday is not after today belongs
// to this century, unless the birth place existed only in the previous one
// (or was nearer to existing then). A birth date outside every known period
// of the place is written to the program's log.
int DecodeFiscalCode(std::string_view nameText, TCardValues& record, bool centuryByDate);
// The same against a given date and place tables, for callers that must not
// depend on the clock or the program-wide tables.
int DecodeFiscalCode(std::string_view nameText, TCardValues& record, bool centuryByDate, const TDate& today,
                     const TPlaceTables& places);
// As above; placeUncertain tells whether the birth date lay outside every
// known period of the birth place, so that the nearest one was shown (the
// record then also holds kUncertainPlaceKey).
int DecodeFiscalCode(std::string_view nameText, TCardValues& record, bool centuryByDate, const TDate& today,
                     const TPlaceTables& places, bool& placeUncertain);

// The log line for a decoded record whose birth place is uncertain.
std::string UncertainPlaceMessage(const TCardValues& record);

// The six letters a fiscal code starts with, from upper-case surname and name.
std::string FiscalNameCode(std::string_view surname, std::string_view name);

// Whole years from birth to today's local date.
int ComputeAge(const TDate& birth);
// Whole years from birth to the given date.
int ComputeAge(const TDate& birth, const TDate& today);

// Pieces between separators, empty pieces included; nothing for an empty text.
std::vector<std::string> SplitByChar(std::string_view text, char separator);

// The code with the letters that tell apart otherwise identical codes
// (L=0 ... V=9) turned back into digits in the year, day and place positions.
std::string TranslateSubstitutionLetters(std::string_view code);

// Characters 12 to 15 of a fiscal code, with substitution letters turned back.
std::string BirthPlaceCode(std::string_view code);

// Whether an upper-case text has the shape of a personal fiscal code: six
// letters, year, month letter, day, a letter and three digits of the birth
// place, a check letter; substitution letters allowed where digits stand.
bool HasFiscalCodeShape(std::string_view code);
// The check letter of the first 15 characters (upper case, as written,
// substitution letters included); '\0' when a character is no digit or letter.
char FiscalCheckCharacter(std::string_view first15);

} // namespace varlisk
