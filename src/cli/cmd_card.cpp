// Card commands: decode a fiscal code, build the record of a stripe read or
// of a chip read from the reader's two lists, as the manager would.

#include "card/CardRecord.h"
#include "card/FiscalCode.h"
#include "card/PlaceTables.h"
#include "cli/Cli.h"
#include "system/Cp1252.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

namespace varlisk::cli {

namespace {

void PrintRecord(const TCardValues& record) {
    for (const auto& [key, value] : record.Entries())
        std::printf("%s=%s\n", Cp1252ToUtf8(key).c_str(), Cp1252ToUtf8(value).c_str());
}

std::string DecodeFailure(int result) {
    if (result == kDecodeNoCode)
        return "il codice fiscale non ha 16 caratteri (risultato -1)";
    return "il codice fiscale non si puo' decodificare (risultato -2)";
}

// The reader's key=value lines; a line without "=" carries nothing.
TCardValues ReadKeyValueFile(const std::string& path) {
    std::string text = ReadFileBytes(path);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);
    TCardValues list;
    for (const std::string& line : SplitTextLines(Utf8ToCp1252(text))) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        list.SetValue(line.substr(0, eq), line.substr(eq + 1));
    }
    return list;
}

// Fiscal codes are written in capitals; one typed or exported in lower case
// is the same code.
std::string CodeInCapitals(std::string code) {
    for (char& c : code)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return code;
}

// code and nameText in UTF-8. Nothing when the code cannot be decoded; the result in failure.
std::optional<TCardValues> Decode(const std::string& code, const std::string& nameText, int& result) {
    TCardValues record;
    record.SetValue("CODIFSCALE", CodeInCapitals(Utf8ToCp1252(code)));
    result = DecodeFiscalCode(Utf8ToCp1252(nameText), record, true);
    if (result != kDecodeOk)
        return std::nullopt;
    return record;
}

// One code per line of standard input ("CODICE" or "CODICE<TAB>TESTO_NOME"),
// the tables loaded once: each record's KEY=VALUE lines and an empty line,
// in input order; a code that cannot be decoded gives its CODIFSCALE line
// and an ERRORE line instead. Blank lines are skipped.
int RunDecodeBatch() {
    LoadShippedPlaceTables();
    int exitCode = kExitOk;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t tab = line.find('\t');
        std::string code = tab == std::string::npos ? line : line.substr(0, tab);
        const std::string nameText = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        while (!code.empty() && (code.back() == ' ' || code.back() == '\t'))
            code.pop_back();
        code.erase(0, code.find_first_not_of(' '));
        if (code.empty())
            continue;
        int result = kDecodeOk;
        if (const auto record = Decode(code, nameText, result)) {
            PrintRecord(*record);
        } else {
            std::printf("CODIFSCALE=%s\nERRORE=%s\n", CodeInCapitals(code).c_str(), DecodeFailure(result).c_str());
            exitCode = kExitFailed;
        }
        std::printf("\n");
    }
    return exitCode;
}

int RunDecode(std::vector<std::string> args) {
    Args a(std::move(args));
    const bool batch = a.Flag("--batch");
    const std::vector<std::string> pos = a.Positionals();
    if (batch && pos.empty())
        return RunDecodeBatch();
    if (batch || pos.empty() || pos.size() > 2)
        throw UsageError{"Uso: varlisk3-cli decode CODICE [TESTO_NOME]\n     varlisk3-cli decode --batch < CODICI"};
    LoadShippedPlaceTables();
    int result = kDecodeOk;
    const auto record = Decode(pos[0], pos.size() > 1 ? pos[1] : std::string(), result);
    if (!record) {
        PrintError("Decodifica non riuscita: " + DecodeFailure(result));
        return kExitFailed;
    }
    PrintRecord(*record);
    return kExitOk;
}

int RunStripe(std::vector<std::string> args) {
    if (!Args(std::move(args)).Positionals().empty())
        throw UsageError{"Uso: varlisk3-cli stripe < TRACCE"};
    // Standard input is UTF-8 like every other text the tool reads.
    std::string text =
        Utf8ToCp1252(std::string((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>()));
    // A reader never sends LF; one left by echo or a text editor is not part of track 2.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    LoadShippedPlaceTables();
    TStripeCard card = CardValuesFromStripe(text);
    const int result = DecodeFiscalCode(card.nameText, card.record, true);
    if (result != kDecodeOk) {
        PrintError("Lettura non consegnata: " + DecodeFailure(result));
        return kExitFailed;
    }
    PrintRecord(card.record);
    return kExitOk;
}

int RunRecord(std::vector<std::string> args) {
    Args a(std::move(args));
    const auto personal = a.Option("--personal");
    const auto extended = a.Option("--extended");
    const auto serial = a.Option("--serial");
    if (!a.Positionals().empty() || !personal || !extended || !serial)
        throw UsageError{"Uso: varlisk3-cli record --personal FILE --extended FILE --serial SERIALE"};
    const TCardValues p = ReadKeyValueFile(*personal);
    const TCardValues d = ReadKeyValueFile(*extended);
    LoadShippedPlaceTables();
    try {
        PrintRecord(CardValuesFromChip(p, d, Utf8ToCp1252(*serial)));
    } catch (const EConvertError& e) {
        PrintError(Cp1252ToUtf8(e.what()));
        return kExitFailed;
    }
    return kExitOk;
}

} // namespace

VK_CLI_COMMAND(Command{"decode",
                       "decode CODICE [TESTO_NOME]   decodifica un codice fiscale (--batch: uno per riga "
                       "dell'ingresso standard)",
                       RunDecode});
VK_CLI_COMMAND(Command{
    "stripe", "stripe < TRACCE               record di una lettura della banda magnetica (tracce separate da CR)",
    RunStripe});
VK_CLI_COMMAND(Command{
    "record", "record --personal FILE --extended FILE --serial SERIALE   record di una lettura del chip", RunRecord});

} // namespace varlisk::cli
