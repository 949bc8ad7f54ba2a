/*
 * Reads a record file into a TCardValues: strips a byte-order mark, splits KEY=VALUE lines,
 * converts both sides from UTF-8 and stamps a read time when none is given.
 */
#include "cli/Cli.h"

#include "card/CardValues.h"
#include "manager/OutputText.h"
#include "manager/Template.h"
#include "manager/TextLines.h"
#include "system/Cp1252.h"
#include "system/Text.h"

#include <stdexcept>

namespace varlisk::cli {

TCardValues ReadRecordFile(const std::string& path) {
    std::string bytes = ReadFileBytes(path);
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.erase(0, 3);
    TCardValues record;
    int number = 0;
    for (const std::string& line : SplitLines(bytes)) {
        // Blank lines are counted too, so the error message names the file's own line.
        ++number;
        if (Trim(line).empty())
            continue;
        const size_t eq = line.find('=');
        const std::string key = eq == std::string::npos ? std::string() : Trim(line.substr(0, eq));
        if (key.empty())
            throw std::runtime_error("Riga " + std::to_string(number) +
                                     " del file dei dati non valida: attesa la forma CHIAVE=VALORE");
        // Only the key is trimmed; the value keeps its spaces.
        record.SetValue(Utf8ToCp1252(key), Utf8ToCp1252(line.substr(eq + 1)));
    }
    if (!record.Has("DATAORALETTURA"))
        StampReadTime(record);
    return record;
}

} // namespace varlisk::cli
