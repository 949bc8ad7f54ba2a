// varlisk3-cli type: types key-language text, or a keyboard template expanded
// over a record, into the window that has the focus. Support staff use it to
// try a template on the target application without a card.

#include "cli/Cli.h"
#include "manager/Config.h"
#include "manager/OutputText.h"
#include "manager/Template.h"
#include "manager/TextLines.h"
#include "platform/KeyboardBackends.h"
#include "system/Cp1252.h"

#include <QCoreApplication>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace varlisk::cli {

namespace {

int ReadNumberOption(Args& args, const std::string& name, int defaultValue, int maxValue, const char* unit) {
    const auto text = args.Option(name);
    if (!text)
        return defaultValue;
    int value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size() || value < 0 || value > maxValue)
        throw UsageError{"Valore non valido per " + name + ": " + *text + " (" + unit + " da 0 a " +
                         std::to_string(maxValue) + ")"};
    return value;
}

// Sleeps in small steps so that the Qt side stays serviced.
void Wait(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Countdown(int seconds) {
    if (seconds <= 0)
        return;
    std::fprintf(stderr, "Fare clic nella finestra che deve ricevere i tasti: la scrittura inizia tra %d s\n", seconds);
    for (int s = seconds; s > 0; --s) {
        std::fprintf(stderr, "%d...\n", s);
        std::fflush(stderr);
        Wait(1000);
    }
}

int RunType(std::vector<std::string> argv) {
    Args args(std::move(argv));
    const int pauseMs = ReadNumberOption(args, "--pause", -1, 60000, "millisecondi");
    const int delay = ReadNumberOption(args, "--delay", 2, 3600, "secondi");
    const auto templatePath = args.Option("--template");
    const auto recordPath = args.Option("--record");
    const auto backendName = args.Option("--backend");
    const auto backend = ParseKeyBackend(backendName ? *backendName : "auto");
    if (!backend)
        throw UsageError{"Valore non valido per --backend: " + *backendName + " (auto, x11, wayland o uinput)"};
    const bool lowercase = args.Flag("--lowercase");
    const auto rest = args.Positionals();

    std::string text;
    if (templatePath) {
        if (!rest.empty())
            throw UsageError{"Con --template non si indica anche un testo: " + rest.front()};
    } else {
        if (recordPath || lowercase)
            throw UsageError{"--record e --lowercase valgono solo con --template"};
        if (rest.size() != 1)
            throw UsageError{rest.empty() ? "Manca il testo da scrivere"
                                          : "Un solo testo per volta (racchiuderlo tra virgolette)"};
        text = Utf8ToCp1252(rest.front());
        if (Cp1252ToUtf8(text) != rest.front())
            throw UsageError{"Il testo contiene caratteri che la tastiera emulata non puo' scrivere "
                             "(solo Windows-1252)"};
    }

    TTSCfg cfg;
    cfg.klowercase = lowercase;
    cfg.pausechar = pauseMs >= 0;
    if (cfg.pausechar)
        cfg.pausesec = pauseMs;
    std::string keyboardTemplate;
    TCardValues record;
    if (templatePath) {
        keyboardTemplate = JoinTemplateLines(SplitLines(DecodeTextFileBytes(ReadFileBytes(*templatePath))));
        if (recordPath)
            record = ReadRecordFile(*recordPath);
        try {
            // A broken template is reported before the user is asked to click anywhere.
            SendToKeyb(cfg, keyboardTemplate, record, false);
        } catch (const ETemplateError& e) {
            PrintError(Cp1252ToUtf8(e.what()));
            return kExitFailed;
        }
    } else if (text.empty()) {
        PrintError("Testo vuoto: niente da scrivere");
        return kExitFailed;
    }

    auto keyboard = MakeKeyboardOutput(*backend, [](const std::string& m) { PrintError(Cp1252ToUtf8(m)); }).sender;
    // Ctrl+C or a kill while typing ends the text at the next key, so the
    // backend puts the keyboard map back and lets go of every key.
    AllowTyping();
    std::signal(SIGINT, [](int) { RequestTypingStop(); });
    std::signal(SIGTERM, [](int) { RequestTypingStop(); });
    keyboard->SetPauseMs(cfg.pausesec);
    Countdown(delay);

    if (!templatePath)
        return keyboard->SendKeyString(text, true, cfg.pausechar) ? kExitOk : kExitFailed;

    std::vector<TKeyboardStep> steps;
    try {
        // Caps Lock is read after the countdown: the user may have touched it.
        steps = SendToKeyb(cfg, keyboardTemplate, record, keyboard->IsCapsLockOn());
    } catch (const ETemplateError& e) {
        PrintError(Cp1252ToUtf8(e.what()));
        return kExitFailed;
    }
    int rc = kExitOk;
    for (const auto& step : steps) {
        if (TypingStopRequested())
            return kExitFailed;
        if (step.kind == TKeyboardStep::Kind::Pause)
            Wait(step.pauseMs);
        else if (!keyboard->SendKeyString(step.text, true, cfg.pausechar))
            rc = kExitFailed;
    }
    return rc;
}

} // namespace

VK_CLI_COMMAND(Command{"type",
                       "type [--backend auto|x11|wayland|uinput] [--pause MS] [--delay SECONDI] (TESTO | --template "
                       "FILE [--record FILE] [--lowercase])   "
                       "scrive con la tastiera emulata nella finestra attiva",
                       RunType});

} // namespace varlisk::cli
