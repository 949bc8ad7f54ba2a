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
    if (p < 1)
        p = 1;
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

// The placeholders in the order they are replaced. The order is part of the
// language: a value inserted by one row is seen by the rows after it.
constexpr std::array<std::string_view, 54> kPlaceholders = {"{CODFISCALE}",
                                                            "{COGNOME}",
                                                            "{NOME}",
                                                            "{GG/MM/AA}",
                                                            "{GG/MM/AAAA}",
                                                            "{GG}",
                                                            "{G}",
                                                            "{MM}",
                                                            "{M}",
                                                            "{AA}",
                                                            "{AAAA}",
                                                            "{MESE}",
                                                            "{MMM}",
                                                            "{ETA}",
                                                            "{SESSO}",
                                                            "{CAP}",
                                                            "{COMUNE}",
                                                            "{PROVINCIA}",
                                                            "{SIGLA}",
                                                            "{REGIONE}",
                                                            "{RESIDENZA}",
                                                            "{COMUNE_RESIDENZA}",
                                                            "{PROV_RESIDENZA}",
                                                            "{INDIRIZZO}",
                                                            "{NUM_CIVICO}",
                                                            "{CAP_RESIDENZA}",
                                                            "{STATO_RESIDENZA}",
                                                            "{STATO}",
                                                            "{NUMTESSERA}",
                                                            "{SERIAL}",
                                                            "{CODICE_SANITARIO}",
                                                            "{CODICE_ENTE}",
                                                            "{COMUNEOSTATO}",
                                                            "{L:GG/MM/AAAA}",
                                                            "{L:GG/MM/AA}",
                                                            "{L:HH:MM}",
                                                            "{L:HH:MM:SS}",
                                                            "{L:GG}",
                                                            "{L:MM}",
                                                            "{L:AA}",
                                                            "{L:AAAA}",
                                                            "{L:HHMMSS}",
                                                            "{I:GG/MM/AAAA}",
                                                            "{I:GG/MM/AA}",
                                                            "{I:GG}",
                                                            "{I:MM}",
                                                            "{I:AA}",
                                                            "{I:AAAA}",
                                                            "{F:GG/MM/AAAA}",
                                                            "{F:GG/MM/AA}",
                                                            "{F:GG}",
                                                            "{F:MM}",
                                                            "{F:AA}",
                                                            "{F:AAAA}"};

struct TDateSources {
    std::string B, IV, FV, L;

    explicit TDateSources(const TCardValues& r)
        : B(r.Value("DATANASCITA")), IV(r.Value("INIZIO_VALIDITA")), FV(r.Value("FINE_VALIDITA")),
          L(r.Value("DATAORALETTURA")) {
        if (B.empty())
            B = "00/00/0000";
        if (IV.empty())
            IV = "00000000";
        if (FV.empty())
            FV = "00000000";
    }
};

// The six forms of a validity date (yyyymmdd), in row order.
std::string ValidityForm(std::string_view d, size_t form) {
    switch (form) {
    case 0:
        return Copy(d, 7, 2) + "/" + Copy(d, 5, 2) + "/" + Copy(d, 1, 4);
    case 1:
        return Copy(d, 7, 2) + "/" + Copy(d, 5, 2) + "/" + Copy(d, 3, 2);
    case 2:
        return Copy(d, 7, 2);
    case 3:
        return Copy(d, 5, 2);
    case 4:
        return Copy(d, 3, 2);
    default:
        return Copy(d, 1, 4);
    }
}

std::string PlaceholderValue(size_t row, const TCardValues& r, const TDateSources& d, bool klowercase) {
    auto named = [&](std::string_view key) { return KBTSValue(r, key, klowercase); };
    const std::string& B = d.B;
    const std::string& L = d.L;
    switch (row) {
    case 0:
        return r.Value("CODIFSCALE");
    case 1:
        return named("COGNOME");
    case 2:
        return named("NOME");
    case 3:
        return Copy(B, 1, 6) + Copy(B, 9, 2);
    case 4:
        return B;
    case 5:
        return Copy(B, 1, 2);
    case 6:
        return PaddedNumber(Copy(B, 1, 2));
    case 7:
        return Copy(B, 4, 2);
    case 8:
        return PaddedNumber(Copy(B, 4, 2));
    case 9:
        return Copy(B, 9, 2);
    case 10:
        return Copy(B, 7, 4);
    case 11:
        return MonthName(Copy(B, 4, 2));
    case 12:
        return MonthName(Copy(B, 4, 2)).substr(0, 3);
    case 13:
        return r.Value("ETA");
    case 14:
        return r.Value("SESSO");
    case 15:
        return r.Value("CAP");
    case 16:
        return named("COMUNE");
    case 17:
        return named("PROVINCIA");
    case 18:
        return r.Value("SIGLA");
    case 19:
        return named("REGIONE");
    case 20:
        return named("RESIDENZA");
    case 21:
        return named("COMUNERESIDENZA");
    case 22:
        return r.Value("PROVRESIDENZA");
    case 23:
        return named("INDIRIZZO");
    case 24:
        return r.Value("NUMCIVICO");
    case 25:
        return r.Value("CAPRESIDENZA");
    case 26:
        return r.Value("STATORESIDENZA");
    case 27:
        return named("STATO");
    case 28:
        return Trim(r.Value("NUMTESSERA"));
    case 29:
        return r.Value("SERIAL");
    case 30:
        return r.Value("CODICE_SANITARIO");
    case 31:
        return r.Value("CODICE_ENTE");
    case 32:
        return r.Value("COMUNE").empty() ? named("STATO") : named("COMUNE");
    case 33:
        return Copy(L, 1, 10);
    case 34:
        return Copy(L, 1, 6) + Copy(L, 9, 2);
    case 35:
        return Copy(L, 12, 5);
    case 36:
        return Copy(L, 12, 8);
    case 37:
        return Copy(L, 1, 2);
    case 38:
        return Copy(L, 4, 2);
    case 39:
        return Copy(L, 9, 2);
    case 40:
        return Copy(L, 7, 4);
    case 41:
        return Copy(L, 12, 2) + Copy(L, 15, 2) + Copy(L, 18, 2);
    default:
        return row < 48 ? ValidityForm(d.IV, row - 42) : ValidityForm(d.FV, row - 48);
    }
}

// Every occurrence, left to right; the inserted value is not searched again
// by this row. The value is worked out only when the placeholder is used, so
// an odd birth date troubles only templates that ask for {G} or {M}.
// True when the replacement may have made a placeholder that was not there:
// the value holds a brace, or an occurrence sat inside an open brace group
// ("{L:{ETA}GG}" with an empty age becomes "{L:GG}").
bool ReplaceRow(std::string& t, size_t row, const TCardValues& r, const TDateSources& d, bool klowercase) {
    const std::string_view name = kPlaceholders[row];
    size_t at = t.find(name);
    if (at == std::string::npos)
        return false;
    const std::string value = PlaceholderValue(row, r, d, klowercase);
    bool mayForm = value.find_first_of("{}") != std::string::npos;
    std::string out;
    out.reserve(t.size() + value.size());
    size_t from = 0;
    while (at != std::string::npos) {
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
std::bitset<kPlaceholders.size()> RowsPresent(const std::string& t) {
    constexpr size_t kLongest = 20;
    static const auto kRowsByLength = [] {
        std::array<std::vector<size_t>, kLongest + 1> byLength;
        for (size_t row = 0; row < kPlaceholders.size(); ++row)
            byLength[kPlaceholders[row].size()].push_back(row);
        return byLength;
    }();
    std::bitset<kPlaceholders.size()> rows;
    size_t close = std::string::npos;
    for (size_t i = t.size(); i-- > 0;) {
        if (t[i] == '}') {
            close = i;
        } else if (t[i] == '{' && close != std::string::npos && close - i < kLongest) {
            const std::string_view group = std::string_view(t).substr(i, close - i + 1);
            for (const size_t row : kRowsByLength[group.size()])
                if (kPlaceholders[row] == group)
                    rows.set(row);
        }
    }
    return rows;
}

void ExpandPlaceholders(std::string& t, const TCardValues& r, bool klowercase) {
    auto rows = RowsPresent(t);
    if (rows.none())
        return;
    const TDateSources d(r);
    for (size_t row = 0; row < kPlaceholders.size(); ++row) {
        if (!rows.test(row))
            continue;
        // What a row inserts may hold placeholders of later rows.
        if (ReplaceRow(t, row, r, d, klowercase))
            rows = RowsPresent(t);
    }
}

enum class TMacro { IF, SUB, UP, LW, CP };

struct TOpener {
    std::string_view text;
    TMacro kind;
};

constexpr std::array<TOpener, 5> kOpeners = {{
    {"{IF(", TMacro::IF},
    {"{SUB(", TMacro::SUB},
    {"{UP(", TMacro::UP},
    {"{LW(", TMacro::LW},
    {"{CP(", TMacro::CP},
}};

std::string MacroIF(const TCardValues& r, std::string_view arg, bool klowercase) {
    const std::string x = ExpandTemplate(r, arg, klowercase);
    bool equal = true;
    size_t op = x.find(" == ");
    if (op == std::string::npos) {
        op = x.find(" != ");
        equal = false;
    }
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
    return std::string(same == equal ? rest.substr(0, colon) : rest.substr(colon + 3));
}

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
    if (!ReadTemplateInt(Trim(startPart), start))
        start = Pos(startPart, source);
    long length = 0;
    if (!ReadTemplateInt(Trim(lengthPart), length)) {
        const size_t from = start < 1 ? 0 : static_cast<size_t>(start - 1);
        length = from < source.size() ? Pos(lengthPart, std::string_view(source).substr(from)) : 0;
    }
    return Copy(source, start, length);
}

std::string RunMacro(TMacro kind, const TCardValues& r, std::string_view arg, bool klowercase) {
    if (kind == TMacro::IF)
        return MacroIF(r, arg, klowercase);
    const char* failure = kind == TMacro::SUB  ? "Costrutto SUB non valido"
                          : kind == TMacro::UP ? "Costrutto UP non valido"
                          : kind == TMacro::LW ? "Costrutto LW non valido"
                                               : "Costrutto CP non valido";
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
    for (;;) {
        const size_t p = FindLastMacro(t, before);
        if (p == std::string::npos)
            break;
        const size_t close = t.find(")}", p);
        if (close == std::string::npos)
            throw ETemplateError("Errore: MACRO non terminata");
        const TOpener* opener = nullptr;
        for (const auto& o : kOpeners)
            if (std::string_view(t).substr(p, o.text.size()) == o.text)
                opener = &o;
        const size_t argFrom = p + opener->text.size();
        const std::string value =
            RunMacro(opener->kind, record, std::string_view(t).substr(argFrom, close - argFrom), klowercase);
        t.replace(p, close + 2 - p, value);
        before = p;
    }
    return t;
}

std::string ExpandTemplate(const TCardValues& record, std::string_view text, bool klowercase) {
    std::string t = ExpandMacros(record, text, klowercase);
    ExpandPlaceholders(t, record, klowercase);
    return t;
}

std::string ConvertCodes(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::string token;
    bool inside = false;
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
    return result;
}

std::string TTemplates::JoinTemplateLines(const QStringList& lines) {
    return ToCp1252(lines.join(QString()));
}

std::string TTemplates::JoinTemplateLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines)
        out += l;
    return out;
}

} // namespace varlisk
