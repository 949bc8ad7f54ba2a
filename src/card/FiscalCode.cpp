/*
 * Decodes Italian fiscal codes. The date positions are checked after substitution letters are read
 * back, and a century is chosen, with the birth place's periods as a tiebreak. SplitName then cuts
 * the stripe name where FiscalNameCode matches the code's first six letters. Shape and
 * check-letter tests, place code and age serve the readers.
 */
#include "card/FiscalCode.h"

#include "card/CardText.h"
#include "card/PlaceTables.h"
#include "system/Log.h"

#include <algorithm>
#include <array>

namespace varlisk {

namespace {

// A month letter's index plus one is the month, and a substitution letter's index is its digit.
// Positions are 1-based: year 7-8, day 10-11, place 13-15.
constexpr std::string_view kMonthLetters = "ABCDEHLMPRST";
constexpr std::string_view kSubstitutionLetters = "LMNPQRSTUV"; // stand for 0 to 9
constexpr std::array<size_t, 7> kDigitPositions = {7, 8, 10, 11, 13, 14, 15};
constexpr std::array<size_t, 4> kDateDigitPositions = {7, 8, 10, 11};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Two characters that must both be decimal digits.
bool ReadTwoDigits(std::string_view code, size_t position, int& value) {
    const char a = code[position - 1], b = code[position];
    if (!IsDigit(a) || !IsDigit(b))
        return false;
    value = (a - '0') * 10 + (b - '0');
    return true;
}

std::string JoinWords(const std::vector<std::string>& words, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to; ++i) {
        if (!out.empty())
            out += ' ';
        out += Trim(words[i]);
    }
    return out;
}

struct TNameLetters {
    std::string consonants;
    std::string vowels;
};

// Only A-Z count, so blanks, lower case and accented letters are skipped, which lets "DE LUCA"
// count as one surname.
TNameLetters CollectLetters(std::string_view text) {
    TNameLetters l;
    for (char c : text) {
        if (c < 'A' || c > 'Z')
            continue;
        if (c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U')
            l.vowels += c;
        else
            l.consonants += c;
    }
    return l;
}

// Puts consonants first, then vowels, then X padding, and cuts to three: "FO" gives "FOX".
std::string PaddedCode(const TNameLetters& l) {
    return (l.consonants + l.vowels + "XXX").substr(0, 3);
}

// Blank runs are collapsed before the text is split. Three words try a surname of one word, then
// two. Four or more try two, then one, then three, and the last try stands even without a match.
// Example: "DE LUCA MARIO" with "DE" alone gives "DEXLMR", not "DLCMRA", so "DE LUCA" is used.
void SplitName(std::string_view nameText, std::string_view code, std::string& surname, std::string& name) {
    std::string collapsed;
    collapsed.reserve(nameText.size());
    for (char c : nameText)
        if (c != ' ' || collapsed.empty() || collapsed.back() != ' ')
            collapsed += c;
    collapsed = Trim(collapsed);
    const std::vector<std::string> w = SplitByChar(collapsed, ' ');
    const size_t n = w.size();
    const std::string_view wanted = code.substr(0, 6);
    auto matches = [&](const std::string& s, const std::string& nm) { return FiscalNameCode(s, nm) == wanted; };

    if (n < 2) {
        surname = collapsed;
        name.clear();
    } else if (n == 2) {
        surname = Trim(w[0]);
        name = Trim(w[1]);
    } else if (n == 3) {
        surname = JoinWords(w, 0, 1);
        name = JoinWords(w, 1, 3);
        if (!matches(surname, name)) {
            surname = JoinWords(w, 0, 2);
            name = JoinWords(w, 2, 3);
        }
    } else {
        surname = JoinWords(w, 0, 2);
        name = JoinWords(w, 2, n);
        if (!matches(surname, name)) {
            surname = JoinWords(w, 0, 1);
            name = JoinWords(w, 1, n);
            if (!matches(surname, name)) {
                surname = JoinWords(w, 0, 3);
                name = JoinWords(w, 3, n);
            }
        }
    }
}

} // namespace

// "a,,b" gives "a", "" and "b"; a trailing separator adds an empty last piece.
std::vector<std::string> SplitByChar(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    if (text.empty())
        return pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// A name with four or more consonants gives its first, third and fourth, so "FRANCESCO" gives
// "FNC". A surname takes its first three consonants; with fewer, PaddedCode fills in.
std::string FiscalNameCode(std::string_view surname, std::string_view name) {
    const TNameLetters s = CollectLetters(surname);
    std::string out = s.consonants.size() >= 3 ? s.consonants.substr(0, 3) : PaddedCode(s);
    const TNameLetters n = CollectLetters(name);
    if (n.consonants.size() >= 4)
        out += std::string{n.consonants[0], n.consonants[2], n.consonants[3]};
    else if (n.consonants.size() == 3)
        out += n.consonants;
    else
        out += PaddedCode(n);
    return out;
}

int ComputeAge(const TDate& birth) {
    return ComputeAge(birth, Today());
}

// Subtracts one year while this year's month and day are still before the birth's.
int ComputeAge(const TDate& birth, const TDate& today) {
    int age = today.year - birth.year;
    if (today.month < birth.month || (today.month == birth.month && today.day < birth.day))
        --age;
    return age;
}

// Only the seven digit positions change, and positions past the end of a short code are skipped:
// "M" at position 7 becomes "1".
std::string TranslateSubstitutionLetters(std::string_view code) {
    std::string out(code);
    for (size_t p : kDigitPositions) {
        if (p > out.size())
            break;
        const size_t digit = kSubstitutionLetters.find(out[p - 1]);
        if (digit != std::string_view::npos)
            out[p - 1] = static_cast<char>('0' + digit);
    }
    return out;
}

std::string BirthPlaceCode(std::string_view code) {
    return std::string(CopyFrom(TranslateSubstitutionLetters(code), 12, 4));
}

// Lower case fails, because only A-Z count as letters. Position 9 must hold one of kMonthLetters.
bool HasFiscalCodeShape(std::string_view code) {
    if (code.size() != 16)
        return false;
    auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto digitOrSubstitute = [](char c) {
        return IsDigit(c) || kSubstitutionLetters.find(c) != std::string_view::npos;
    };
    for (size_t p = 1; p <= 16; ++p) {
        const char c = code[p - 1];
        const bool digitPlace = std::find(kDigitPositions.begin(), kDigitPositions.end(), p) != kDigitPositions.end();
        if (digitPlace ? !digitOrSubstitute(c) : !letter(c))
            return false;
    }
    return kMonthLetters.find(code[8]) != std::string_view::npos;
}

// Odd 1-based places add kOddWeights at the character's rank, and even places add the rank itself;
// the sum modulo 26 gives the letter. A digit weighs the same as the letter of equal rank, so "B"
// and "1" both add 1 in an even place.
char FiscalCheckCharacter(std::string_view first15) {
    // Weights of the characters in odd places (1st, 3rd, ...): a digit weighs
    // as the letter of the same rank (0 as A, 1 as B, ...).
    constexpr std::array<int, 26> kOddWeights = {1,  0,  5, 7, 9, 13, 15, 17, 19, 21, 2,  4,  18,
                                                 20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};
    if (first15.size() != 15)
        return '\0';
    int sum = 0;
    for (size_t i = 0; i < first15.size(); ++i) {
        const char c = first15[i];
        int rank = 0;
        if (IsDigit(c))
            rank = c - '0';
        else if (c >= 'A' && c <= 'Z')
            rank = c - 'A';
        else
            return '\0';
        sum += i % 2 == 0 ? kOddWeights[static_cast<size_t>(rank)] : rank;
    }
    return static_cast<char>('A' + sum % 26);
}

std::string UncertainPlaceMessage(const TCardValues& record) {
    return "Luogo di nascita incerto: il codice " + BirthPlaceCode(record.Value("CODIFSCALE")) +
           " non risulta in vigore il " + record.Value("DATANASCITA") + ", mostrato come nel periodo pi\xF9 vicino";
}

int DecodeFiscalCode(std::string_view nameText, TCardValues& record, bool centuryByDate) {
    bool uncertain = false;
    const int result = DecodeFiscalCode(nameText, record, centuryByDate, Today(), ProgramPlaceTables(), uncertain);
    if (result == kDecodeOk && uncertain)
        TSLog(UncertainPlaceMessage(record));
    return result;
}

int DecodeFiscalCode(std::string_view nameText, TCardValues& record, bool centuryByDate, const TDate& today,
                     const TPlaceTables& places) {
    bool uncertain = false;
    return DecodeFiscalCode(nameText, record, centuryByDate, today, places, uncertain);
}

// Every check comes before the first write, so record is untouched on any failure. A day over 40
// marks a woman: "52" means day 12, female. With centuryByDate and today's year ending in 25, yy
// 10 gives 2010 and yy 30 gives 1930.
int DecodeFiscalCode(std::string_view nameText, TCardValues& record, bool centuryByDate, const TDate& today,
                     const TPlaceTables& places, bool& placeUncertain) {
    placeUncertain = false;
    const std::string written = record.Value("CODIFSCALE");
    if (written.size() != 16)
        return kDecodeNoCode;
    const std::string code = TranslateSubstitutionLetters(written);
    // After the substitution letters are read back, the year and day must be
    // digits: without them there is no birth date. A stray letter in the place
    // digits only means the birth place cannot be found.
    for (size_t p : kDateDigitPositions)
        if (code[p - 1] < '0' || code[p - 1] > '9')
            return kDecodeInvalid;

    int yy = 0, day = 0;
    if (!ReadTwoDigits(code, 7, yy) || 1900 + yy > today.year)
        return kDecodeInvalid;
    const size_t monthIndex = kMonthLetters.find(code[8]);
    if (monthIndex == std::string_view::npos)
        return kDecodeInvalid;
    const int month = static_cast<int>(monthIndex) + 1;
    if (!ReadTwoDigits(code, 10, day))
        return kDecodeInvalid;
    const bool female = day > 40;
    if (female)
        day -= 40;

    const std::string placeCode(CopyFrom(code, 12, 4));
    int year = 1900 + yy;
    if (centuryByDate) {
        const int thisYy = today.year % 100;
        if (yy < thisYy || (yy == thisYy && (month < today.month || (month == today.month && day <= today.day))))
            year = 2000 + yy;
        // Both centuries are possible: the one in which the birth place
        // existed wins, else the one nearer to its existence; a place that
        // existed in both leaves this century.
        if (year == 2000 + yy && IsValidDate(1900 + yy, month, day) && IsValidDate(2000 + yy, month, day)) {
            const int64_t early = places.DaysOutsidePeriods(placeCode, TDate{1900 + yy, month, day});
            const int64_t late = places.DaysOutsidePeriods(placeCode, TDate{2000 + yy, month, day});
            if (early >= 0 && early < late)
                year = 1900 + yy;
        }
    }
    // Without centuryByDate the year stays 1900 + yy. A day past the month's end, such as 31 with
    // month letter B, is rejected here.
    if (!IsValidDate(year, month, day))
        return kDecodeInvalid;
    const TDate birth{year, month, day};
    const int age = ComputeAge(birth, today);

    std::string surname, name;
    SplitName(nameText, written, surname, name);

    places.LookupPlaceByCode(placeCode, birth, record, &placeUncertain);

    // The code is stored as written, with substitution letters kept. A one-word name text leaves
    // name empty, which removes NOME.
    record.SetValue("CODIFSCALE", written);
    record.SetValue("NOME", name);
    record.SetValue("COGNOME", surname);
    record.SetValue("DATANASCITA", FormatDate(birth));
    record.SetValue("SESSO", female ? "F" : "M");
    record.SetValue("ETA", std::to_string(age));
    // Only where no period of the code covers the birth date; a template
    // can then ask the clerk to check the place with the holder.
    if (placeUncertain)
        record.SetValue(kUncertainPlaceKey, "S");
    return kDecodeOk;
}

} // namespace varlisk
