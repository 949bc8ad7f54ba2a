// varlisk3-cli expand: what the outputs would deliver for a template and a
// record, without a card or a network.

#include "cli/Cli.h"
#include "manager/OutputText.h"
#include "manager/Template.h"
#include "manager/TextLines.h"
#include "system/Cp1252.h"

#include <cstdio>
#include <stdexcept>

namespace varlisk::cli {

namespace {

void WriteAll(const std::string& bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size())
        throw std::runtime_error("Scrittura sull'uscita standard non riuscita");
    if (std::fflush(stdout) != 0)
        throw std::runtime_error("Scrittura sull'uscita standard non riuscita");
}

int RunExpand(std::vector<std::string> argv) {
    Args args(std::move(argv));
    const auto templatePath = args.Option("--template");
    const auto recordPath = args.Option("--record");
    const std::string output = args.Option("--output").value_or("text");
    TTSCfg cfg;
    cfg.klowercase = args.Flag("--lowercase");
    if (!args.Positionals().empty())
        throw UsageError{"Argomento inatteso: " + args.Positionals().front()};
    if (!templatePath)
        throw UsageError{"Manca l'opzione --template FILE"};
    if (output != "text" && output != "keyboard")
        throw UsageError{"Valore di --output non valido: " + output + " (text o keyboard)"};

    // The template file is read like the program's own template files and
    // its lines joined as the settings pages join the editor lines.
    const std::string tmpl = JoinTemplateLines(SplitLines(DecodeTextFileBytes(ReadFileBytes(*templatePath))));
    const TCardValues record = recordPath ? ReadRecordFile(*recordPath) : TCardValues();

    std::string result;
    try {
        if (output == "text")
            result = MakeHttpData(cfg, tmpl, &record);
        else
            result = Cp1252ToUtf8(KeyboardText(cfg, tmpl, record));
    } catch (const ETemplateError& e) {
        PrintError(Cp1252ToUtf8(e.what()));
        return kExitFailed;
    }
    WriteAll(result);
    return kExitOk;
}

} // namespace

VK_CLI_COMMAND(Command{
    "expand",
    "expand --template FILE [--record FILE] [--output text|keyboard] [--lowercase]   espande un modello su un record",
    RunExpand});

} // namespace varlisk::cli
