#pragma once

// What the template editors offer for insertion: the rows of the insertion
// lists and of the "&Inserisci" menus, each a caption and the text it puts
// at the caret. Captions are what the user reads; the inserted texts are the
// template language's own words.

#include <QString>
#include <vector>

namespace varlisk {

struct TInsertionRow {
    QString caption;
    QString inserted;
};

// Where a card value sits in the "&Valori tessera Sanitaria" menu.
enum class TValueGroup { Card, BirthDate, BirthPlace, Residence };

struct TValueRow {
    QString caption;
    QString inserted;
    TValueGroup group;
};

// Prefixes and escaped characters of the key language (keyboard page only).
const std::vector<TInsertionRow>& SpecialKeyTable();
// Card values (every editor page): a view over the placeholder table.
const std::vector<TValueRow>& ValueTable();
// Read date and time (every editor page).
const std::vector<TInsertionRow>& ReadTimeTable();
// Character codes for the outputs that are not typed (file, TCP, HTTP, UDP).
const std::vector<TInsertionRow>& ControlCharTable();

// The key names the editor offers: the keyboard emulation's named keys in
// their table order without the aliases (a name whose key is the one of the
// name before it). newColumn marks where the keyboard page's special-keys
// menu starts a new column.
struct TEditorKeyName {
    QString name;
    bool newColumn = false;
};
const std::vector<TEditorKeyName>& EditorKeyNames();

// The three kinds of insertion list.
enum class TInsertionListKind { KeyboardSpecial, OutputSpecial, Values };

// The captions a list of that kind shows, in order.
QStringList InsertionListCaptions(TInsertionListKind kind);

// The text a double click on item `row` (showing `caption`) of a list of that
// kind inserts; empty for a row out of range.
QString InsertionTextForItem(TInsertionListKind kind, int row, const QString& caption);

} // namespace varlisk
