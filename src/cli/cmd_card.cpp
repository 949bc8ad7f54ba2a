// Card commands: decode a fiscal code, build the record of a stripe read or
// of a chip read from the reader's two lists, as the manager would.

#include "card/CardRecord.h"
#include "card/FiscalCode.h"
#include "card/PlaceTables.h"
#include "cli/Cli.h"
#include "system/Cp1252.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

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

// code and nameText in UTF-8. Nothing when the code cannot be decoded; the
// result in failure. An uncertain birth place is said on standard error,
// after `where` (empty, or "riga N: ").
std::optional<TCardValues> Decode(const std::string& code, const std::string& nameText, int& result,
                                  const std::string& where = {}) {
    TCardValues record;
    record.SetValue("CODIFSCALE", CodeInCapitals(Utf8ToCp1252(code)));
    bool uncertain = false;
    result = DecodeFiscalCode(Utf8ToCp1252(nameText), record, true, Today(), ProgramPlaceTables(), uncertain);
    if (result != kDecodeOk)
        return std::nullopt;
    if (uncertain)
        PrintError(where + Cp1252ToUtf8(UncertainPlaceMessage(record)));
    return record;
}

// Longer lines are no fiscal code with a name: they are skipped unread, so
// that memory stays the same whatever arrives on standard input.
constexpr size_t kMaxBatchLine = 4096;

// Standard input read in blocks, one line at a time, each at most
// kMaxBatchLine bytes.
class TBatchInput {
public:
    enum class TLine { Text, TooLong, End };

    TLine Next(std::string& line) {
        line.clear();
        bool tooLong = false;
        for (;;) {
            const int c = Get();
            if (c == kEnd) {
                if (line.empty() && !tooLong && !fPartial)
                    return TLine::End;
                break;
            }
            fPartial = true;
            if (c == '\n')
                break;
            if (line.size() < kMaxBatchLine)
                line.push_back(static_cast<char>(c));
            else
                tooLong = true;
        }
        fPartial = false;
        if (tooLong)
            line.clear();
        return tooLong ? TLine::TooLong : TLine::Text;
    }

    // The first bytes, before any line is taken, for telling the encoding.
    std::string_view Peek(size_t n) {
        Fill();
        return std::string_view(fBuffer.data() + fPos, std::min(n, fLen - fPos));
    }

    void Skip(size_t n) { fPos += std::min(n, fLen - fPos); }

private:
    static constexpr int kEnd = -1;

    void Fill() {
        if (fPos < fLen || fEof)
            return;
        fLen = std::fread(fBuffer.data(), 1, fBuffer.size(), stdin);
        fPos = 0;
        if (fLen == 0) {
            if (std::ferror(stdin))
                throw std::runtime_error("Lettura dell'ingresso standard non riuscita: " +
                                         std::string(std::strerror(errno)));
            fEof = true;
        }
    }

    int Get() {
        Fill();
        if (fPos >= fLen)
            return kEnd;
        return static_cast<unsigned char>(fBuffer[fPos++]);
    }

    std::array<char, 65536> fBuffer{};
    size_t fPos = 0, fLen = 0;
    bool fEof = false;
    bool fPartial = false;
};

// Text saved as "Unicode" by spreadsheet programs is UTF-16: a byte-order
// mark, or ASCII letters each followed (or preceded) by a zero byte.
bool LooksLikeUtf16(std::string_view start) {
    if (start.rfind("\xFF\xFE", 0) == 0 || start.rfind("\xFE\xFF", 0) == 0)
        return true;
    if (start.size() < 8)
        return false;
    size_t evenZero = 0, oddZero = 0;
    for (size_t i = 0; i < start.size(); ++i)
        if (start[i] == '\0')
            ++(i % 2 == 0 ? evenZero : oddZero);
    const size_t half = start.size() / 2;
    return evenZero >= half - 1 || oddZero >= half - 1;
}

struct TBatchError {
    std::string code; // as read, UTF-8
    std::string message;
};

void PrintBatchError(const TBatchError& e) {
    std::printf("CODIFSCALE=%s\nERRORE=%s\n\n", e.code.c_str(), e.message.c_str());
}

// The output is read by other programs line for line against the input, so
// a write that fails (a full disk, a reader that went away) must end the run
// with a failure rather than go on unseen.
void CheckOutput() {
    if (!std::ferror(stdout) && std::fflush(stdout) == 0)
        return;
    const int error = errno;
    std::string why = std::strerror(error);
    if (error == ENOSPC)
        why = "disco pieno";
    else if (error == EPIPE)
        why = "il programma che legge l'uscita l'ha chiusa";
    throw std::runtime_error("Scrittura dell'uscita non riuscita: " + why);
}

// One code per line of standard input ("CODICE" or "CODICE<TAB>TESTO_NOME"),
// the tables loaded once: each record's KEY=VALUE lines and an empty line,
// in input order; a line that gives no record gives its CODIFSCALE line and
// an ERRORE line instead, so the output stays aligned with the input. Blank
// lines are skipped.
int RunDecodeBatch() {
#ifdef SIGPIPE
    // A closed pipe becomes a write error with a message, not a silent end.
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    struct stat st {};
    if (fstat(fileno(stdin), &st) == 0 && S_ISDIR(st.st_mode)) {
        PrintError("L'ingresso standard e' una cartella: passare un file di testo con un codice fiscale per riga");
        return kExitFailed;
    }
    LoadShippedPlaceTables();
    TBatchInput in;
    if (LooksLikeUtf16(in.Peek(64))) {
        PrintError("L'ingresso e' in UTF-16 (\"Testo Unicode\"): salvarlo come testo UTF-8 (\"CSV UTF-8\" o "
                   "\"Testo delimitato da tabulazioni\") e ripetere");
        return kExitFailed;
    }
    if (in.Peek(3) == "\xEF\xBB\xBF")
        in.Skip(3);
    int exitCode = kExitOk;
    std::string line;
    size_t number = 0;
    for (TBatchInput::TLine kind; (kind = in.Next(line)) != TBatchInput::TLine::End;) {
        ++number;
        if (kind == TBatchInput::TLine::TooLong) {
            PrintBatchError({"", "riga di oltre " + std::to_string(kMaxBatchLine) + " byte, ignorata"});
            exitCode = kExitFailed;
            CheckOutput();
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find('\0') != std::string::npos) {
            PrintBatchError({"", "la riga contiene un byte nullo, ignorata"});
            exitCode = kExitFailed;
            CheckOutput();
            continue;
        }
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        const size_t tab = line.find('\t');
        std::string code = tab == std::string::npos ? line : line.substr(0, tab);
        const std::string nameText = tab == std::string::npos ? std::string() : line.substr(tab + 1);
        while (!code.empty() && code.back() == ' ')
            code.pop_back();
        code.erase(0, code.find_first_not_of(' '));
        int result = kDecodeOk;
        if (code.empty()) {
            PrintBatchError({"", "codice fiscale mancante"});
            exitCode = kExitFailed;
        } else if (const auto record = Decode(code, nameText, result, "riga " + std::to_string(number) + ": ")) {
            PrintRecord(*record);
            std::printf("\n");
        } else {
            PrintBatchError({CodeInCapitals(code), DecodeFailure(result)});
            exitCode = kExitFailed;
        }
        CheckOutput();
    }
    CheckOutput();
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
