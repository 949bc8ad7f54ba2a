#include "ui/InsertionTables.h"

#include "outputs/SendKeys.h"

#include <QStringList>

namespace varlisk {

namespace {
QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}
} // namespace

const std::vector<TInsertionRow>& SpecialKeyTable() {
    static const std::vector<TInsertionRow> table = {
        {U("Shift"), U("+")}, {U("Ctrl"), U("^")}, {U("Alt"), U("%")}, {U("~"), U("{~}")},
        {U("+"), U("{+}")},   {U("^"), U("{^}")},  {U("%"), U("{%}")}, {U("("), U("{(}")},
        {U(")"), U("{)}")},   {U("{"), U("{{}")},  {U("}"), U("{}}")},
    };
    return table;
}

const std::vector<TValueRow>& ValueTable() {
    using G = TValueGroup;
    static const std::vector<TValueRow> table = {
        {U("Cod.Fiscale"), U("{CODFISCALE}"), G::Card},
        {U("Cognome"), U("{COGNOME}"), G::Card},
        {U("Nome"), U("{NOME}"), G::Card},
        {U("Data di nascita (gg/mm/aa)"), U("{GG/MM/AA}"), G::BirthDate},
        {U("Data di nascita (gg/mm/aaaa)"), U("{GG/MM/AAAA}"), G::BirthDate},
        {U("Giorno di nascita (gg)"), U("{GG}"), G::BirthDate},
        {U("Giorno di nascita (g)"), U("{G}"), G::BirthDate},
        {U("Mese di nascita (mm)"), U("{MM}"), G::BirthDate},
        {U("Mese di nascita (m)"), U("{M}"), G::BirthDate},
        {U("Mese di nascita (mese)"), U("{MESE}"), G::BirthDate},
        {U("Mese di nascita (mmm)"), U("{MMM}"), G::BirthDate},
        {U("Anno di nascita (aa)"), U("{AA}"), G::BirthDate},
        {U("Anno di nascita (aaaa)"), U("{AAAA}"), G::BirthDate},
        {U("Età"), U("{ETA}"), G::Card},
        {U("Sesso"), U("{SESSO}"), G::Card},
        {U("CAP di nascita"), U("{CAP}"), G::BirthPlace},
        {U("Comune di nascita"), U("{COMUNE}"), G::BirthPlace},
        {U("Provincia di nascita"), U("{PROVINCIA}"), G::BirthPlace},
        {U("Provincia di nascita (sigla)"), U("{SIGLA}"), G::BirthPlace},
        {U("Regione di nascita"), U("{REGIONE}"), G::BirthPlace},
        {U("Nazione di nascita"), U("{STATO}"), G::BirthPlace},
        {U("Comune o Nazione di nascita"), U("{COMUNEOSTATO}"), G::BirthPlace},
        {U("Residenza"), U("{RESIDENZA}"), G::Residence},
        {U("Comune di residenza"), U("{COMUNE_RESIDENZA}"), G::Residence},
        {U("Provincia di residenza"), U("{PROV_RESIDENZA}"), G::Residence},
        {U("Indirizzo di residenza"), U("{INDIRIZZO}"), G::Residence},
        {U("Num. civico"), U("{NUM_CIVICO}"), G::Residence},
        {U("CAP di residenza"), U("{CAP_RESIDENZA}"), G::Residence},
        {U("Nazione di residenza"), U("{STATO_RESIDENZA}"), G::Residence},
        {U("N.Id. Tessera Sanitaria"), U("{NUMTESSERA}"), G::Card},
        {U("Codice Sanitario"), U("{CODICE_SANITARIO}"), G::Card},
        {U("Codice Ente emettitore"), U("{CODICE_ENTE}"), G::Card},
        {U("ID Card Serial"), U("{SERIAL}"), G::Card},
        {U("Data inizio validità (gg/mm/aaaa)"), U("{I:GG/MM/AAAA}"), G::Card},
        {U("Data inizio validità (gg/mm/aa)"), U("{I:GG/MM/AA}"), G::Card},
        {U("Data fine validità (gg/mm/aaaa)"), U("{F:GG/MM/AAAA}"), G::Card},
        {U("Data fine validità (gg/mm/aa)"), U("{F:GG/MM/AA}"), G::Card},
    };
    return table;
}

const std::vector<TInsertionRow>& ReadTimeTable() {
    static const std::vector<TInsertionRow> table = {
        {U("Data lettura (gg/mm/aaaa)"), U("{L:GG/MM/AAAA}")},
        {U("Data lettura (gg/mm/aa)"), U("{L:GG/MM/AA}")},
        {U("Ora lettura (hh:mm)"), U("{L:HH:MM}")},
        {U("Ora lettura (hh:mm:ss)"), U("{L:HH:MM:SS}")},
        {U("Ora lettura (hhmmss)"), U("{L:HHMMSS}")},
        {U("Giorno lettura"), U("{L:GG}")},
        {U("Mese lettura"), U("{L:MM}")},
        {U("Anno lettura (aa)"), U("{L:AA}")},
        {U("Anno lettura (aaaa)"), U("{L:AAAA}")},
    };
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

QStringList InsertionListCaptions(TInsertionListKind kind) {
    QStringList out;
    switch (kind) {
    case TInsertionListKind::KeyboardSpecial:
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
    if (row < 0)
        return {};
    const auto n = static_cast<size_t>(row);
    switch (kind) {
    case TInsertionListKind::KeyboardSpecial:
        if (n < SpecialKeyTable().size())
            return SpecialKeyTable()[n].inserted;
        return QLatin1Char('{') + caption + QLatin1Char('}');
    case TInsertionListKind::OutputSpecial:
        if (n < ControlCharTable().size())
            return ControlCharTable()[n].inserted;
        return QLatin1Char('{') + caption + QLatin1Char('}');
    case TInsertionListKind::Values:
        if (n < ValueTable().size())
            return ValueTable()[n].inserted;
        if (n - ValueTable().size() < ReadTimeTable().size())
            return ReadTimeTable()[n - ValueTable().size()].inserted;
        return {};
    }
    return {};
}

} // namespace varlisk
