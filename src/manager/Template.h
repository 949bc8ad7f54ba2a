#pragma once

// The template language shared by the five outputs: placeholders in braces
// for record values, the macros {IF( {SUB( {UP( {LW( {CP( and, for the
// non-keyboard outputs, character codes such as {13}. Everything here works
// on Windows-1252 texts and reaches neither clock nor files, so it can be
// tested with tables and fuzzed.

#include "card/CardValues.h"

#include <QStringList>
#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace varlisk {

// A template that cannot be expanded. The message is Windows-1252 text and
// is what the user sees; nothing of that output is sent.
class ETemplateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the template editors offer a placeholder.
enum class TPlaceholderGroup { Card, BirthDate, BirthPlace, Residence, ReadTime };

// What a placeholder's value is worked out from: the record, its dates with
// the stand-ins an empty one gets, and the klowercase setting.
struct TPlaceholderInput {
    const TCardValues& record;
    bool klowercase;
    std::string birth, validFrom, validTo, readTime;
    TPlaceholderInput(const TCardValues& r, bool lowercase);
};

// One placeholder of the language: its name, how its value is worked out,
// and how the editors offer it (caption in UTF-8, group, place in their
// value lists; listPosition -1 for a name they do not offer).
struct TPlaceholder {
    std::string_view name;
    std::string (*value)(const TPlaceholderInput&);
    const char* caption;
    TPlaceholderGroup group;
    int listPosition;
};

inline constexpr size_t kPlaceholderCount = 55;

// Every placeholder, in the order they are replaced. The order is part of
// the language: a value inserted by one row is seen by the rows after it.
extern const std::array<TPlaceholder, kPlaceholderCount> kPlaceholderTable;

// Macros first (innermost first), then the placeholders in their fixed
// order. klowercase is the setting of the same name: name-like values get
// capital initials.
std::string ExpandTemplate(const TCardValues& record, std::string_view text, bool klowercase);

// The macro pass alone.
std::string ExpandMacros(const TCardValues& record, std::string_view text, bool klowercase);

// Position of the rightmost macro opener that starts before `before`, or npos.
size_t FindLastMacro(std::string_view text, size_t before = std::string_view::npos);

// Resolves {n} character codes (0 to 255) and drops the braces of every other
// group; {WAITn} vanishes. Used for every output but the keyboard. A "{"
// without its "}" drops the rest of the text; unclosed, when given, then
// receives that rest (without the brace), and nothing otherwise.
std::string ConvertCodes(std::string_view text, std::optional<std::string>* unclosed = nullptr);

// The whole text as a signed decimal integer. A text that reads as -1 counts
// as not a number: templates have always used -1 to mean "no number here".
bool ReadTemplateInt(std::string_view text, long& value);

// A template from the lines of its editor (or of its file), joined with
// nothing between them: a line break in the editor never reaches an output,
// "{ENTER}" or "{13}{10}" does. QString lines are converted to
// Windows-1252 on the way in; lines read from a file (TextLines.h) already are.
std::string JoinTemplateLines(const QStringList& lines);
std::string JoinTemplateLines(const std::vector<std::string>& lines);

} // namespace varlisk
