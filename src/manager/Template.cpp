/*
 * Expands the template language in two passes. ExpandTemplate first runs ExpandMacros, which takes
 * the rightmost macro opener, runs that macro on the text up to the first ")}" after it, splices
 * the result back, and then moves left. Each macro expands its own argument through ExpandTemplate
 * again. ExpandPlaceholders then replaces placeholders row by row in the order of
 * kPlaceholderTable, working each value out lazily from one TPlaceholderInput and rescanning with
 * RowsPresent whenever a replacement may have formed a new placeholder. ConvertCodes is a separate
 * pass that turns {n} codes into bytes, and Copy and Pos give the 1-based string arithmetic that
 * the placeholders and SUB rely on.
 */
#include "manager/Template.h"

#include "card/Normalize.h"
#include "system/Cp1252.h"
#include "system/Text.h"

#include <QString>
#include <algorithm>
#include <array>
#include <bitset>
#include <climits>
#include <vector>

namespace varlisk {

namespace {

// Copy(s, p, n) with positions counting from 1: fewer or no characters when
// the text is shorter, none for a position past the end.
std::string Copy(std::string_view s, long p, long n) {
    // A position below 1 is read as 1, so Copy(s, 0, 3) and Copy(s, 1, 3) agree; SUB relies on
    // this when a searched start is not found and Pos gives 0.
    if (p < 1)
        p = 1;
    // Example: Copy("20240131", 7, 2) gives "31", Copy("abc", 4, 1) gives an empty string, and a
    // length running past the end is cut short by substr.
    if (n <= 0 || static_cast<size_t>(p) > s.size())
        return {};
    return std::string(s.substr(static_cast<size_t>(p - 1), static_cast<size_t>(n)));
}

// Pos(sub, s): 1-based position of the first occurrence, 0 when absent or
// when sub is empty.
long Pos(std::string_view sub, std::string_view s) {
    if (sub.empty())
        return 0;
    const size_t at = s.find(sub);
    return at == std::string_view::npos ? 0 : static_cast<long>(at) + 1;
}

[[noreturn]] void ThrowConversion(std::string_view text) {
    // Raised from inside placeholder values ({G}, {M}); it reaches ExpandTemplate's caller as it
    // is unless a macro other than IF replaces it with its own message.
    throw ETemplateError("'" + std::string(text) + "' non \xE8 un valore intero valido");
}

// "{G}" and "{M}": the two characters as a number, without a leading zero,
// padded on the right so that columns stay aligned.
std::string PaddedNumber(std::string_view two) {
    const std::optional<int> n = ParseInteger(two);
    if (!n)
        ThrowConversion(two);
    std::string s = std::to_string(*n);
    while (s.size() < 2)
        s += ' ';
    return s;
}

std::string MonthName(std::string_view mm) {
    static constexpr std::array<std::string_view, 12> kMesi = {"Gennaio",   "Febbraio", "Marzo",    "Aprile",
                                                               "Maggio",    "Giugno",   "Luglio",   "Agosto",
                                                               "Settembre", "Ottobre",  "Novembre", "Dicembre"};
    const std::optional<int> m = ParseInteger(mm);
    if (!m || *m < 1 || *m > 12)
        return {};
    return std::string(kMesi[static_cast<size_t>(*m - 1)]);
}

// The six forms of a validity date (yyyymmdd).
std::string ValidGGMMAAAA(std::string_view d) {
    return Copy(d, 7, 2) + "/" + Copy(d, 5, 2) + "/" + Copy(d, 1, 4);
}
std::string ValidGGMMAA(std::string_view d) {
    // Example: "20240131" becomes "31/01/24".
    return Copy(d, 7, 2) + "/" + Copy(d, 5, 2) + "/" + Copy(d, 3, 2);
}

std::string Named(const TPlaceholderInput& in, std::string_view key) {
    // Name-like values go through KBTSValue with the klowercase setting, whereas the other rows
    // read record.Value directly and insert the value as stored.
    return KBTSValue(in.record, key, in.klowercase);
}

} // namespace

TPlaceholderInput::TPlaceholderInput(const TCardValues& r, bool lowercase)
    : record(r), klowercase(lowercase), birth(r.Value("DATANASCITA")), validFrom(r.Value("INIZIO_VALIDITA")),
      validTo(r.Value("FINE_VALIDITA")), readTime(r.Value("DATAORALETTURA")) {
    if (birth.empty())
        birth = "00/00/0000";
    if (validFrom.empty())
        validFrom = "00000000";
    if (validTo.empty())
        validTo = "00000000";
}

namespace {
using G = TPlaceholderGroup;
using In = const TPlaceholderInput&;
} // namespace

// clang-format off
constinit const std::array<TPlaceholder, kPlaceholderCount> kPlaceholderTable = {{
    {"{CODFISCALE}", [](In i) { return i.record.Value("CODIFSCALE"); }, "Cod.Fiscale", G::Card, 0},
    {"{COGNOME}", [](In i) { return Named(i, "COGNOME"); }, "Cognome", G::Card, 1},
    {"{NOME}", [](In i) { return Named(i, "NOME"); }, "Nome", G::Card, 2},
    {"{GG/MM/AA}", [](In i) { return Copy(i.birth, 1, 6) + Copy(i.birth, 9, 2); }, "Data di nascita (gg/mm/aa)", G::BirthDate, 3},
    {"{GG/MM/AAAA}", [](In i) { return i.birth; }, "Data di nascita (gg/mm/aaaa)", G::BirthDate, 4},
    {"{GG}", [](In i) { return Copy(i.birth, 1, 2); }, "Giorno di nascita (gg)", G::BirthDate, 5},
    {"{G}", [](In i) { return PaddedNumber(Copy(i.birth, 1, 2)); }, "Giorno di nascita (g)", G::BirthDate, 6},
    {"{MM}", [](In i) { return Copy(i.birth, 4, 2); }, "Mese di nascita (mm)", G::BirthDate, 7},
    {"{M}", [](In i) { return PaddedNumber(Copy(i.birth, 4, 2)); }, "Mese di nascita (m)", G::BirthDate, 8},
    {"{AA}", [](In i) { return Copy(i.birth, 9, 2); }, "Anno di nascita (aa)", G::BirthDate, 11},
    {"{AAAA}", [](In i) { return Copy(i.birth, 7, 4); }, "Anno di nascita (aaaa)", G::BirthDate, 12},
    {"{MESE}", [](In i) { return MonthName(Copy(i.birth, 4, 2)); }, "Mese di nascita (mese)", G::BirthDate, 9},
    {"{MMM}", [](In i) { return MonthName(Copy(i.birth, 4, 2)).substr(0, 3); }, "Mese di nascita (mmm)", G::BirthDate, 10},
    {"{ETA}", [](In i) { return i.record.Value("ETA"); }, "Età", G::Card, 13},
    {"{SESSO}", [](In i) { return i.record.Value("SESSO"); }, "Sesso", G::Card, 14},
    {"{CAP}", [](In i) { return i.record.Value("CAP"); }, "CAP di nascita", G::BirthPlace, 15},
    {"{COMUNE}", [](In i) { return Named(i, "COMUNE"); }, "Comune di nascita", G::BirthPlace, 16},
    {"{PROVINCIA}", [](In i) { return Named(i, "PROVINCIA"); }, "Provincia di nascita", G::BirthPlace, 17},
    {"{SIGLA}", [](In i) { return i.record.Value("SIGLA"); }, "Provincia di nascita (sigla)", G::BirthPlace, 18},
    {"{REGIONE}", [](In i) { return Named(i, "REGIONE"); }, "Regione di nascita", G::BirthPlace, 19},
    {"{RESIDENZA}", [](In i) { return Named(i, "RESIDENZA"); }, "Residenza", G::Residence, 22},
    {"{COMUNE_RESIDENZA}", [](In i) { return Named(i, "COMUNERESIDENZA"); }, "Comune di residenza", G::Residence, 23},
    {"{PROV_RESIDENZA}", [](In i) { return i.record.Value("PROVRESIDENZA"); }, "Provincia di residenza", G::Residence, 24},
    {"{INDIRIZZO}", [](In i) { return Named(i, "INDIRIZZO"); }, "Indirizzo di residenza", G::Residence, 25},
    {"{NUM_CIVICO}", [](In i) { return i.record.Value("NUMCIVICO"); }, "Num. civico", G::Residence, 26},
    {"{CAP_RESIDENZA}", [](In i) { return i.record.Value("CAPRESIDENZA"); }, "CAP di residenza", G::Residence, 27},
    {"{STATO_RESIDENZA}", [](In i) { return i.record.Value("STATORESIDENZA"); }, "Nazione di residenza", G::Residence, 28},
    {"{STATO}", [](In i) { return Named(i, "STATO"); }, "Nazione di nascita", G::BirthPlace, 20},
    {"{NUMTESSERA}", [](In i) { return Trim(i.record.Value("NUMTESSERA")); }, "N.Id. Tessera Sanitaria", G::Card, 29},
    {"{SERIAL}", [](In i) { return i.record.Value("SERIAL"); }, "ID Card Serial", G::Card, 32},
    {"{CODICE_SANITARIO}", [](In i) { return i.record.Value("CODICE_SANITARIO"); }, "Codice Sanitario", G::Card, 30},
    {"{CODICE_ENTE}", [](In i) { return i.record.Value("CODICE_ENTE"); }, "Codice Ente emettitore", G::Card, 31},
    {"{COMUNEOSTATO}", [](In i) { return Named(i, i.record.Value("COMUNE").empty() ? "STATO" : "COMUNE"); }, "Comune o Nazione di nascita", G::BirthPlace, 21},
    {"{LUOGO_INCERTO}", [](In i) { return i.record.Value("LUOGOINCERTO"); }, nullptr, G::BirthPlace, -1},
    {"{L:GG/MM/AAAA}", [](In i) { return Copy(i.readTime, 1, 10); }, "Data lettura (gg/mm/aaaa)", G::ReadTime, 37},
    {"{L:GG/MM/AA}", [](In i) { return Copy(i.readTime, 1, 6) + Copy(i.readTime, 9, 2); }, "Data lettura (gg/mm/aa)", G::ReadTime, 38},
    {"{L:HH:MM}", [](In i) { return Copy(i.readTime, 12, 5); }, "Ora lettura (hh:mm)", G::ReadTime, 39},
    {"{L:HH:MM:SS}", [](In i) { return Copy(i.readTime, 12, 8); }, "Ora lettura (hh:mm:ss)", G::ReadTime, 40},
    {"{L:GG}", [](In i) { return Copy(i.readTime, 1, 2); }, "Giorno lettura", G::ReadTime, 42},
    {"{L:MM}", [](In i) { return Copy(i.readTime, 4, 2); }, "Mese lettura", G::ReadTime, 43},
    {"{L:AA}", [](In i) { return Copy(i.readTime, 9, 2); }, "Anno lettura (aa)", G::ReadTime, 44},
    {"{L:AAAA}", [](In i) { return Copy(i.readTime, 7, 4); }, "Anno lettura (aaaa)", G::ReadTime, 45},
    {"{L:HHMMSS}", [](In i) { return Copy(i.readTime, 12, 2) + Copy(i.readTime, 15, 2) + Copy(i.readTime, 18, 2); }, "Ora lettura (hhmmss)", G::ReadTime, 41},
    {"{I:GG/MM/AAAA}", [](In i) { return ValidGGMMAAAA(i.validFrom); }, "Data inizio validità (gg/mm/aaaa)", G::Card, 33},
    {"{I:GG/MM/AA}", [](In i) { return ValidGGMMAA(i.validFrom); }, "Data inizio validità (gg/mm/aa)", G::Card, 34},
    {"{I:GG}", [](In i) { return Copy(i.validFrom, 7, 2); }, nullptr, G::Card, -1},
    {"{I:MM}", [](In i) { return Copy(i.validFrom, 5, 2); }, nullptr, G::Card, -1},
    {"{I:AA}", [](In i) { return Copy(i.validFrom, 3, 2); }, nullptr, G::Card, -1},
    {"{I:AAAA}", [](In i) { return Copy(i.validFrom, 1, 4); }, nullptr, G::Card, -1},
    {"{F:GG/MM/AAAA}", [](In i) { return ValidGGMMAAAA(i.validTo); }, "Data fine validità (gg/mm/aaaa)", G::Card, 35},
    {"{F:GG/MM/AA}", [](In i) { return ValidGGMMAA(i.validTo); }, "Data fine validità (gg/mm/aa)", G::Card, 36},
    {"{F:GG}", [](In i) { return Copy(i.validTo, 7, 2); }, nullptr, G::Card, -1},
    {"{F:MM}", [](In i) { return Copy(i.validTo, 5, 2); }, nullptr, G::Card, -1},
    {"{F:AA}", [](In i) { return Copy(i.validTo, 3, 2); }, nullptr, G::Card, -1},
    {"{F:AAAA}", [](In i) { return Copy(i.validTo, 1, 4); }, nullptr, G::Card, -1},
}};
// clang-format on

namespace {

// Every occurrence, left to right; the inserted value is not searched again
// by this row. The value is worked out only when the placeholder is used, so
// an odd birth date troubles only templates that ask for {G} or {M}.
// True when the replacement may have made a placeholder that was not there:
// the value holds a brace, or an occurrence sat inside an open brace group
// ("{L:{ETA}GG}" with an empty age becomes "{L:GG}").
bool ReplaceRow(std::string& t, size_t row, const TPlaceholderInput& in) {
    // The result is built in a separate string, so text inserted for one occurrence is never
    // searched for the next; the search resumes in t right after the replaced name.
    const std::string_view name = kPlaceholderTable[row].name;
    size_t at = t.find(name);
    if (at == std::string::npos)
        return false;
    const std::string value = kPlaceholderTable[row].value(in);
    // A value holding a brace can complete or start a placeholder together with the surrounding
    // text, so the caller must rescan.
    bool mayForm = value.find_first_of("{}") != std::string::npos;
    std::string out;
    out.reserve(t.size() + value.size());
    size_t from = 0;
    while (at != std::string::npos) {
        // The nearest brace before this occurrence tells whether it sits inside an unfinished
        // group: in "{L:{ETA}GG}" the last brace before {ETA} at 3 is the "{" at 0. An occurrence
        // at 0 has nothing before it, and the at > 0 test below ignores this search.
        const size_t brace = t.find_last_of("{}", at == 0 ? std::string::npos : at - 1);
        if (at > 0 && brace != std::string::npos && t[brace] == '{')
            mayForm = true;
        out.append(t, from, at - from);
        out += value;
        from = at + name.size();
        at = t.find(name, from);
    }
    out.append(t, from, std::string::npos);
    t.swap(out);
    return mayForm;
}

// The rows whose placeholder occurs in t. A placeholder has no brace inside,
// so each one is a "{" together with the first "}" after it; the names are
// looked up among those of the same length.
std::bitset<kPlaceholderCount> RowsPresent(const std::string& t) {
    // Every name in kPlaceholderTable must be at most this long, or indexing byLength below goes
    // out of bounds; the longest, "{COMUNE_RESIDENZA}" and "{CODICE_SANITARIO}", have 18
    // characters.
    constexpr size_t kLongest = 20;
    // Built once on first use; grouping rows by name length means each brace group is compared
    // only with the names of its own size.
    static const auto kRowsByLength = [] {
        std::array<std::vector<size_t>, kLongest + 1> byLength;
        for (size_t row = 0; row < kPlaceholderCount; ++row)
            byLength[kPlaceholderTable[row].name.size()].push_back(row);
        return byLength;
    }();
    std::bitset<kPlaceholderCount> rows;
    size_t close = std::string::npos;
    // Scanning right to left keeps close at the nearest "}" to the right of i. In "{L:{ETA}GG}"
    // the "{" at 3 gives "{ETA}", and the "{" at 0 gives "{L:{ETA}", which matches no name.
    for (size_t i = t.size(); i-- > 0;) {
        if (t[i] == '}') {
            close = i;
        } else if (t[i] == '{' && close != std::string::npos && close - i < kLongest) {
            const std::string_view group = std::string_view(t).substr(i, close - i + 1);
            for (const size_t row : kRowsByLength[group.size()])
                if (kPlaceholderTable[row].name == group)
                    rows.set(row);
        }
    }
    return rows;
}

void ExpandPlaceholders(std::string& t, const TCardValues& r, bool klowercase) {
    auto rows = RowsPresent(t);
    if (rows.none())
        return;
    const TPlaceholderInput in(r, klowercase);
    // Rows run forward only. A rescan may mark a row already passed, but it is not visited again,
    // so a placeholder formed of an earlier row's name stays as text. "{L:{ETA}GG}" with an empty
    // age works only because {L:GG} comes after {ETA} in the table.
    for (size_t row = 0; row < kPlaceholderCount; ++row) {
        if (!rows.test(row))
            continue;
        // What a row inserts may hold placeholders of later rows.
        if (ReplaceRow(t, row, in))
            rows = RowsPresent(t);
    }
}

// One kind for each entry of kOpeners; RunMacro picks both the function and the error message by
// it.
enum class TMacro { IF, SUB, UP, LW, CP };

struct TOpener {
    std::string_view text;
    TMacro kind;
};

// No opener is a prefix of another, so at most one matches at any position and the order of this
// array does not matter.
constexpr std::array<TOpener, 5> kOpeners = {{
    {"{IF(", TMacro::IF},
    {"{SUB(", TMacro::SUB},
    {"{UP(", TMacro::UP},
    {"{LW(", TMacro::LW},
    {"{CP(", TMacro::CP},
}};

// The argument is expanded as a whole template first, so both branches are worked out and an error
// in either fails the IF. The form is "left == right ? then : else" or the same with " != "; " ==
// " is used whenever it occurs anywhere.
std::string MacroIF(const TCardValues& r, std::string_view arg, bool klowercase) {
    const std::string x = ExpandTemplate(r, arg, klowercase);
    bool equal = true;
    size_t op = x.find(" == ");
    if (op == std::string::npos) {
        op = x.find(" != ");
        equal = false;
    }
    // The first " ? " must come after the operator, and the first " : " after it splits the
    // branches, so a then-branch holding " : " is cut at that point.
    const size_t ask = x.find(" ? ");
    if (op == std::string::npos || ask == std::string::npos || ask <= op)
        throw ETemplateError("Costrutto IF non valido");
    const std::string_view xv(x);
    const std::string_view rest = xv.substr(ask + 3);
    const size_t colon = rest.find(" : ");
    if (colon == std::string_view::npos)
        throw ETemplateError("Costrutto IF non valido");
    const std::string left = Trim(xv.substr(0, op));
    // " ? " may share its blank with the operator: the right side is then empty.
    const std::string right = ask >= op + 4 ? Trim(xv.substr(op + 4, ask - op - 4)) : std::string();
    const bool same = SameTextAscii(left, right);
    // Example: with SESSO "M", the text "M == M ? Sig. : Sig.ra" gives op 1 and ask 6, and left
    // and right are both "M", so the result is "Sig.". The branches lose only the blanks that the
    // separators take.
    return std::string(same == equal ? rest.substr(0, colon) : rest.substr(colon + 3));
}

// After expansion the text must read "source , start , length". The separators include their
// blanks, so a plain comma inside the source is kept.
std::string MacroSUB(const TCardValues& r, std::string_view arg, bool klowercase) {
    const std::string x = ExpandTemplate(r, arg, klowercase);
    const std::string_view xv(x);
    const size_t c1 = xv.find(" , ");
    if (c1 == std::string_view::npos)
        throw ETemplateError("Costrutto SUB non valido");
    const std::string_view rest = xv.substr(c1 + 3);
    const size_t c2 = rest.find(" , ");
    if (c2 == std::string_view::npos)
        throw ETemplateError("Costrutto SUB non valido");
    const std::string source = Trim(xv.substr(0, c1));
    const std::string_view startPart = rest.substr(0, c2);
    const std::string_view lengthPart = rest.substr(c2 + 3);

    // A part that is not a number is looked up in the source and its
    // position used instead: {SUB(ROSSI MARIO , 1 , MARIO)} gives "ROSSI M".
    long start = 0;
    // ReadTemplateInt rejects "-1", so a start of -1 is looked up as text. The untrimmed part is
    // searched for, and a text that is not found gives 0, which Copy reads as 1.
    if (!ReadTemplateInt(Trim(startPart), start))
        start = Pos(startPart, source);
    long length = 0;
    if (!ReadTemplateInt(Trim(lengthPart), length)) {
        // A length that is not a number becomes the position of that text counted from start, so
        // the copy ends on the match's first character. A text not found, or a start past the end,
        // gives length 0 and an empty result.
        const size_t from = start < 1 ? 0 : static_cast<size_t>(start - 1);
        length = from < source.size() ? Pos(lengthPart, std::string_view(source).substr(from)) : 0;
    }
    return Copy(source, start, length);
}

std::string RunMacro(TMacro kind, const TCardValues& r, std::string_view arg, bool klowercase) {
    // IF raises its own messages and lets those from its argument through unchanged.
    if (kind == TMacro::IF)
        return MacroIF(r, arg, klowercase);
    const char* failure = kind == TMacro::SUB  ? "Costrutto SUB non valido"
                          : kind == TMacro::UP ? "Costrutto UP non valido"
                          : kind == TMacro::LW ? "Costrutto LW non valido"
                                               : "Costrutto CP non valido";
    // Every other macro replaces any std::exception from its argument with its own message,
    // including an ETemplateError from a placeholder such as {G}. The caller then sees which macro
    // failed but not why.
    try {
        switch (kind) {
        case TMacro::SUB:
            return MacroSUB(r, arg, klowercase);
        case TMacro::UP:
            return UpperAscii(ExpandTemplate(r, arg, klowercase));
        case TMacro::LW:
            return LowerAscii(ExpandTemplate(r, arg, klowercase));
        default:
            return ProperCase(ExpandTemplate(r, arg, klowercase));
        }
    } catch (const std::exception&) {
        throw ETemplateError(failure);
    }
}

} // namespace

// Parsing goes through ParseInteger, so the range is that of int; on false, value is left
// untouched.
bool ReadTemplateInt(std::string_view text, long& value) {
    const std::optional<int> v = ParseInteger(text);
    if (!v || *v == -1)
        return false;
    value = *v;
    return true;
}

size_t FindLastMacro(std::string_view text, size_t before) {
    // Every opener starts with a brace: walk back over the braces only.
    size_t i = std::min(before, text.size());
    while (i > 0) {
        --i;
        if (text[i] != '{')
            continue;
        for (const auto& o : kOpeners)
            if (text.substr(i, o.text.size()) == o.text)
                return i;
    }
    return std::string_view::npos;
}

std::string ExpandMacros(const TCardValues& record, std::string_view text, bool klowercase) {
    std::string t(text);
    // Only openers left of the macro just replaced are looked for again.
    // Nested macros are all there, and a value that happens to contain an
    // opener (a card field, an upper-cased "{up(") stays text instead of being
    // run again, which could otherwise loop forever.
    size_t before = std::string::npos;
    // Example: "{UP({SUB(ABC , 1 , 2)})}" first runs SUB at 4 on "ABC , 1 , 2", giving "{UP(AB)}",
    // and then runs UP at 0, giving "AB". before falls every round, so the loop ends.
    for (;;) {
        const size_t p = FindLastMacro(t, before);
        if (p == std::string::npos)
            break;
        // The argument ends at the first ")}" after the opener, so a ")}" inside an argument's
        // text ends it early.
        const size_t close = t.find(")}", p);
        if (close == std::string::npos)
            throw ETemplateError("Errore: MACRO non terminata");
        const TOpener* opener = nullptr;
        for (const auto& o : kOpeners)
            if (std::string_view(t).substr(p, o.text.size()) == o.text)
                opener = &o;
        // opener cannot be null here: FindLastMacro returned p only because one of kOpeners starts
        // there.
        const size_t argFrom = p + opener->text.size();
        const std::string value =
            RunMacro(opener->kind, record, std::string_view(t).substr(argFrom, close - argFrom), klowercase);
        // The whole macro, from its opener through ")}", is replaced by its value.
        t.replace(p, close + 2 - p, value);
        before = p;
    }
    return t;
}

std::string ExpandTemplate(const TCardValues& record, std::string_view text, bool klowercase) {
    // The placeholder pass also runs over what the macros produced, so text in a macro result that
    // reads as a placeholder is replaced as well.
    std::string t = ExpandMacros(record, text, klowercase);
    ExpandPlaceholders(t, record, klowercase);
    return t;
}

std::string ConvertCodes(std::string_view text, std::optional<std::string>* unclosed) {
    std::string result;
    result.reserve(text.size());
    std::string token;
    bool inside = false;
    // Text outside a group is copied byte for byte; inside a group, characters are gathered into
    // token until the "}".
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{') {
            inside = true;
        } else if (!inside) {
            result += c;
        } else if (c == '}') {
            inside = false;
            if (!token.empty()) {
                long n = 0;
                // Numbers are trimmed, so "{ 13 }" gives byte 13. "{300}" is out of range and
                // vanishes, and "{-1}" does not count as a number, so it writes "-1".
                if (ReadTemplateInt(Trim(token), n)) {
                    if (n >= 0 && n <= 255)
                        result += static_cast<char>(n);
                } else if (token.compare(0, 4, "WAIT") != 0) {
                    result += token;
                }
                token.clear();
            } else if (i + 1 < text.size() && text[i + 1] == '}') {
                // "{}}" is how a closing brace is written.
                result += '}';
                ++i;
            }
        } else {
            token += c;
        }
    }
    // Example: "A{13}B{7" returns A, byte 13 and B, and unclosed receives "7".
    if (unclosed)
        *unclosed = inside ? std::optional<std::string>(token) : std::nullopt;
    return result;
}

std::string JoinTemplateLines(const QStringList& lines) {
    // The lines are joined first and then converted to Windows-1252 in a single call.
    return ToCp1252(lines.join(QString()));
}

// File lines are already Windows-1252 and are concatenated as they are.
std::string JoinTemplateLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += l;
    return out;
}

} // namespace varlisk
