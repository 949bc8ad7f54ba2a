// "Does this card read on this PC?": the PC/SC readers, and one read of the
// card in a reader done the way the manager does it on its poll.

#include "cli/Cli.h"

#include "card/CardRecord.h"
#include "card/PlaceTables.h"
#include "smartcard/CNSReader.h"
#include "system/Cp1252.h"
#include "system/Log.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

namespace varlisk::cli {

namespace {

// The pause between polls in Read; the last pause is cut short at the deadline.
constexpr auto kPollPeriod = std::chrono::milliseconds(500);

// The reader logs like the program does; here the lines go to standard error
// as soon as they are written.
void PrintLogLines() {
    // Log lines go to standard error so that standard output holds only the KEY=VALUE record.
    std::vector<std::string> lines;
    TSGetLogs(lines);
    for (const auto& l : lines)
        PrintError(Cp1252ToUtf8(l));
}

void PrintLine(const std::string& cp1252) {
    std::printf("%s\n", Cp1252ToUtf8(cp1252).c_str());
}

// Opens a context for reader index 0 and closes it before listing, so the list is read after
// Close. The command fails when the list is empty, even if Open succeeded.
int Readers(std::vector<std::string> args) {
    if (!Args(std::move(args)).Positionals().empty())
        throw UsageError{"Uso: varlisk3-cli readers"};
    TCNSReader reader(0);
    try {
        reader.Open();
    } catch (const ESmartCardException& e) {
        // Closed before PrintLogLines so that whatever the close logs is printed as well.
        reader.Close();
        PrintLogLines();
        PrintError(std::string("Nessun lettore disponibile (") + e.what() + ")");
        return kExitFailed;
    }
    reader.Close();
    PrintLogLines();
    for (const auto& name : reader.ReaderList())
        PrintLine(name);
    return reader.ReaderList().empty() ? kExitFailed : kExitOk;
}

// NoCard keeps Read waiting until the deadline; Read and Failed end the wait.
enum class TPoll { NoCard, Read, Failed };

// One poll of the manager's kind: fresh context, reader present, card
// present, serial, then both files. Every exit path closes the reader.
TPoll PollOnce(TCNSReader& reader, std::string& wantedReader, std::string& lastError) {
    // Its destructor runs on every return, and also when ReadCNSData throws.
    struct CloseAtEnd {
        TCNSReader& r;
        ~CloseAtEnd() { r.Close(); }
    } closer{reader};
    try {
        reader.Open();
    } catch (const ESmartCardException& e) {
        lastError = e.what();
        return TPoll::NoCard;
    }
    const auto list = reader.ReaderList();
    // Without --reader, the first listed reader is chosen once and kept through the reference, so
    // later polls stay on it.
    if (wantedReader.empty() && !list.empty())
        wantedReader = list.front();
    // A reader unplugged during the wait counts as NoCard, and Read keeps polling until the
    // deadline.
    if (std::find(list.begin(), list.end(), wantedReader) == list.end()) {
        lastError = "lettore " + wantedReader + " non presente";
        return TPoll::NoCard;
    }
    reader.SetSelectedReader(wantedReader);
    lastError.clear();
    try {
        if (!reader.ReadATR())
            return TPoll::NoCard;
        if (!reader.ReadCNSSerial(false))
            return TPoll::NoCard;
    } catch (const ESmartCardException& e) {
        // The manager goes on after this one code, as if the serial had been read.
        const std::string what = e.what();
        // Only messages ending in this exact text are let through to ReadCNSData; a shorter
        // message cannot match.
        const std::string tolerated = "Error: 0000001F";
        if (what.size() < tolerated.size() ||
            what.compare(what.size() - tolerated.size(), tolerated.size(), tolerated) != 0) {
            lastError = wantedReader + " ERROR: " + e.what();
            return TPoll::Failed;
        }
    }
    // A false result leaves lastError empty, since it was cleared above, so Read prints only its
    // general message.
    return reader.ReadCNSData() ? TPoll::Read : TPoll::Failed;
}

int Read(std::vector<std::string> argv) {
    Args args(std::move(argv));
    std::string wanted = Utf8ToCp1252(args.Option("--reader").value_or(""));
    const std::string waitText = args.Option("--wait").value_or("10");
    if (!args.Positionals().empty())
        throw UsageError{"Uso: varlisk3-cli read [--reader NOME] [--wait SECONDI]"};
    double waitSeconds = 0;
    try {
        size_t used = 0;
        // used must cover the whole text: "10s" stops after two of its three characters and is
        // refused, while "2.5" is accepted.
        waitSeconds = std::stod(waitText, &used);
        if (used != waitText.size() || waitSeconds < 0 || waitSeconds > 86400)
            throw std::invalid_argument(waitText);
    } catch (const std::exception&) {
        throw UsageError{"--wait vuole un numero di secondi da 0 a 86400, non \"" + waitText + "\""};
    }

    TCNSReader reader(1);
    // The seconds are converted to steady-clock ticks. With --wait 0 the deadline is already due,
    // so only one poll is made.
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(waitSeconds));
    std::string lastError;
    TPoll result = TPoll::NoCard;
    for (;;) {
        result = PollOnce(reader, wanted, lastError);
        PrintLogLines();
        const auto now = std::chrono::steady_clock::now();
        // The poll comes before the deadline test, so at least one attempt is always made.
        if (result != TPoll::NoCard || now >= deadline)
            break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollPeriod, deadline - now));
    }

    if (result == TPoll::NoCard) {
        if (!lastError.empty())
            PrintError(Cp1252ToUtf8(lastError));
        PrintError("Nessuna carta letta nel tempo di attesa (" + waitText + " s)");
        return kExitFailed;
    }
    if (result == TPoll::Failed) {
        if (!lastError.empty())
            PrintError(Cp1252ToUtf8(lastError));
        PrintError("La carta nel lettore " + Cp1252ToUtf8(wanted) + " non \xC3\xA8 stata letta");
        return kExitFailed;
    }

    // The place tables are loaded only after a successful read, before CardValuesFromChip needs
    // them.
    LoadShippedPlaceTables();
    const TCardValues record =
        CardValuesFromChip(reader.DatiPersonali(), reader.DatiEKNkaf(), reader.CNSSerialNumber());
    // Key and value are joined in Windows-1252, and PrintLine converts the whole line.
    for (const auto& [key, value] : record.Entries())
        PrintLine(key + "=" + value);
    return kExitOk;
}

} // namespace

VK_CLI_COMMAND(Command{"readers", "readers   elenca i lettori di smart card (PC/SC)", Readers});
VK_CLI_COMMAND(Command{
    "read",
    "read [--reader NOME] [--wait SECONDI]   legge la tessera nel lettore (il primo se non indicato) "
    "e mostra il record KEY=VALUE",
    Read});

} // namespace varlisk::cli
