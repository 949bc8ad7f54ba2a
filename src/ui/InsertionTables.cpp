/*
 * Builds the rows that the template editors' insertion lists and menus offer, each pairing a
 * caption with the text it inserts. Fixed tables hold the key-language prefixes, escapes and
 * control-character codes. The card-value and read-time tables are derived once from the
 * placeholder table, and the key names are derived once from the key name table.
 * InsertionListCaptions concatenates these tables into one list per list kind.
 * InsertionTextForItem maps a row of that list back through the same tables in the same order, so
 * the two functions must stay aligned.
 */
#include "ui/InsertionTables.h"

#include "keys/KeyCodes.h"
#include "manager/Template.h"

#include <QStringList>
#include <algorithm>

namespace varlisk {

namespace {
// Converts a UTF-8 literal, so captions outside ASCII keep their characters.
QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}
} // namespace

// Each table below is a function-local static, built once on first use and then shared by
// reference.
const std::vector<TInsertionRow>& SpecialKeyTable() {
    // The first three rows insert the key language's modifier prefixes. The rest insert a special
    // character wrapped in braces, so it is typed literally rather than read as a prefix.
    static const std::vector<TInsertionRow> table = {
        {U("Shift"), U("+")}, {U("Ctrl"), U("^")}, {U("Alt"), U("%")}, {U("~"), U("{~}")},
        {U("+"), U("{+}")},   {U("^"), U("{^}")},  {U("%"), U("{%}")}, {U("("), U("{(}")},
        {U(")"), U("{)}")},   {U("{"), U("{{}")},  {U("}"), U("{}}")},
    };
    return table;
}

namespace {
// The placeholders the editors offer, in the order of their value lists.
std::vector<const TPlaceholder*> OfferedPlaceholders() {
    // Placeholders with a negative listPosition are never offered; the rest are ordered by
    // listPosition.
    std::vector<const TPlaceholder*> out;
    for (const auto& p : kPlaceholderTable)
        if (p.listPosition >= 0)
            out.push_back(&p);
    std::sort(out.begin(), out.end(),
              [](const TPlaceholder* a, const TPlaceholder* b) { return a->listPosition < b->listPosition; });
    return out;
}

// Every group other than the three named ones falls into the Card submenu.
TValueGroup MenuGroup(TPlaceholderGroup g) {
    switch (g) {
    case TPlaceholderGroup::BirthDate:
        return TValueGroup::BirthDate;
    case TPlaceholderGroup::BirthPlace:
        return TValueGroup::BirthPlace;
    case TPlaceholderGroup::Residence:
        return TValueGroup::Residence;
    default:
        return TValueGroup::Card;
    }
}
} // namespace

const std::vector<TValueRow>& ValueTable() {
    static const std::vector<TValueRow> table = [] {
        std::vector<TValueRow> out;
        // Read-time placeholders are left out here because ReadTimeTable lists them separately,
        // after these rows.
        for (const TPlaceholder* p : OfferedPlaceholders())
            if (p->group != TPlaceholderGroup::ReadTime)
                out.push_back({U(p->caption),
                               QString::fromLatin1(p->name.data(), static_cast<qsizetype>(p->name.size())),
                               MenuGroup(p->group)});
        return out;
    }();
    return table;
}

const std::vector<TInsertionRow>& ReadTimeTable() {
    static const std::vector<TInsertionRow> table = [] {
        std::vector<TInsertionRow> out;
        for (const TPlaceholder* p : OfferedPlaceholders())
            if (p->group == TPlaceholderGroup::ReadTime)
                out.push_back(
                    {U(p->caption), QString::fromLatin1(p->name.data(), static_cast<qsizetype>(p->name.size()))});
        return out;
    }();
    return table;
}

const std::vector<TInsertionRow>& ControlCharTable() {
    static const std::vector<TInsertionRow> table = {
        {U("CR+LF"), U("{13}{10}")}, {U("CR"), U("{13}")},  {U("LF"), U("{10}")},  {U("TAB"), U("{09}")},
        {U("STX"), U("{02}")},       {U("ETX"), U("{03}")}, {U("ESC"), U("{27}")},
    };
    return table;
}

const std::vector<TEditorKeyName>& EditorKeyNames() {
    static const std::vector<TEditorKeyName> names = [] {
        // The menu columns were laid out on the full table, aliases included:
        // its 15th and 30th entries open the second and third column.
        constexpr size_t kColumnStarts[] = {14, 29};
        std::vector<TEditorKeyName> out;
        const auto& table = KeyNameTable();
        bool pendingBreak = false;
        // An alias (a row whose code equals the previous row's code) is skipped, but a column
        // break it would have opened stays pending. For example, if entry 14 were an alias, entry
        // 15 would start the second column.
        for (size_t i = 0; i < table.size(); ++i) {
            for (size_t start : kColumnStarts)
                if (i == start)
                    pendingBreak = true;
            if (i > 0 && table[i].code == table[i - 1].code)
                continue;
            out.push_back({QString::fromLatin1(table[i].name), pendingBreak});
            pendingBreak = false;
        }
        return out;
    }();
    return names;
}

// The Values list puts the card values first and the read-time rows after them;
// InsertionTextForItem relies on this order.
QStringList InsertionListCaptions(TInsertionListKind kind) {
    QStringList out;
    switch (kind) {
    case TInsertionListKind::KeyboardSpecial:
        // The keyboard list shows the 11 special-key rows, then the key names.
        for (const auto& r : SpecialKeyTable())
            out << r.caption;
        for (const auto& k : EditorKeyNames())
            out << k.name;
        break;
    case TInsertionListKind::OutputSpecial:
        for (const auto& r : ControlCharTable())
            out << r.caption;
        break;
    case TInsertionListKind::Values:
        for (const auto& r : ValueTable())
            out << r.caption;
        for (const auto& r : ReadTimeTable())
            out << r.caption;
        break;
    }
    return out;
}

QString InsertionTextForItem(TInsertionListKind kind, int row, const QString& caption) {
    // A negative row, such as one from a list with nothing selected, inserts nothing.
    if (row < 0)
        return {};
    const auto n = static_cast<size_t>(row);
    switch (kind) {
    case TInsertionListKind::KeyboardSpecial:
        // Past the 11 special-key rows come key names, which are inserted as their caption in
        // braces: row 11 showing X gives "{X}".
        if (n < SpecialKeyTable().size())
            return SpecialKeyTable()[n].inserted;
        return QLatin1Char('{') + caption + QLatin1Char('}');
    case TInsertionListKind::OutputSpecial:
        if (n < ControlCharTable().size())
            return ControlCharTable()[n].inserted;
        // Rows past the control-character table insert their caption in braces, just as key names
        // do.
        return QLatin1Char('{') + caption + QLatin1Char('}');
    case TInsertionListKind::Values:
        if (n < ValueTable().size())
            return ValueTable()[n].inserted;
        // The subtraction cannot wrap because n is at least the value count here. With 20 value
        // rows, row 21 would give ReadTimeTable()[1].
        if (n - ValueTable().size() < ReadTimeTable().size())
            return ReadTimeTable()[n - ValueTable().size()].inserted;
        return {};
    }
    return {};
}

} // namespace varlisk
