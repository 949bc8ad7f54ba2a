/*
 * Keeps a registry of commands that register themselves and sends the first argument of the
 * command line to the command with that name. The other arguments go to that command in an Args
 * object, which removes each option or flag as it is read. A command therefore reads its options
 * and flags before Positionals, because Positionals rejects any word starting with "--" that is
 * still left. main turns a UsageError into kExitUsage and any other std::exception into
 * kExitFailed.
 */
#include "cli/Cli.h"

#include "system/Log.h"
#include "system/OSInterface.h"

#include <QCoreApplication>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#ifdef _WIN32
#include <windows.h>
#endif

namespace varlisk::cli {

namespace {
// The vector is a function-local static, so it is built on first use and commands registered from
// other files during static initialization find it ready, whatever the order the files are
// initialized in.
std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

int PrintUsage(FILE* out) {
    std::fprintf(out, "Uso: varlisk3-cli COMANDO [OPZIONI]\n\nComandi:\n");
    for (const auto& c : Commands())
        std::fprintf(out, "  %s\n", c.usage.c_str());
    // An empty command line prints the usage to stderr and counts as a usage error; an explicit
    // help request prints it to stdout and succeeds.
    return out == stderr ? kExitUsage : kExitOk;
}
} // namespace

bool RegisterCommand(Command command) {
    Registry().push_back(std::move(command));
    return true;
}

const std::vector<Command>& Commands() {
    return Registry();
}

// Takes the first occurrence of the option and its following word, even if that word starts with
// "--". For ["--delay", "5", "hi"] it returns "5" and leaves ["hi"]. A second call with the same
// name finds a repeated option.
std::optional<std::string> Args::Option(const std::string& name) {
    for (size_t i = 0; i < fArgs.size(); ++i) {
        if (fArgs[i] == name) {
            if (i + 1 >= fArgs.size())
                throw UsageError{"Manca il valore dell'opzione " + name};
            std::string value = fArgs[i + 1];
            fArgs.erase(fArgs.begin() + static_cast<long>(i), fArgs.begin() + static_cast<long>(i) + 2);
            return value;
        }
    }
    return std::nullopt;
}

// Only the first copy is removed, so a repeated flag stays behind and Positionals reports it as an
// unknown option.
bool Args::Flag(const std::string& name) {
    for (size_t i = 0; i < fArgs.size(); ++i) {
        if (fArgs[i] == name) {
            fArgs.erase(fArgs.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

// Words of two characters or fewer, such as "--" or "-x", pass through as text.
std::vector<std::string> Args::Positionals() const {
    for (const auto& a : fArgs)
        if (a.size() > 2 && a.rfind("--", 0) == 0)
            throw UsageError{"Opzione sconosciuta: " + a};
    return fArgs;
}

std::string ReadFileBytes(const std::string& path) {
    // Binary mode keeps the bytes as they are, with no newline translation, so the caller can
    // decode them itself.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Impossibile leggere il file " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void PrintError(const std::string& utf8) {
    std::fprintf(stderr, "%s\n", utf8.c_str());
}

} // namespace varlisk::cli

int main(int argc, char** argv) {
    using namespace varlisk;
    using namespace varlisk::cli;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varlisk3-cli"));
    CreateProgramLog();
    // Lives on main's stack; it is unset at the end while it still exists.
    THeadlessOSInterface os;
    SetOSInterface(&os);

#ifdef _WIN32
    // argv is in the ANSI code page there; the commands take UTF-8 as on
    // Linux, and the console shows it.
    std::vector<std::string> args;
    // mid(1) drops the program name.
    for (const QString& a : QCoreApplication::arguments().mid(1))
        args.push_back(a.toStdString());
    ::SetConsoleOutputCP(CP_UTF8);
#else
    std::vector<std::string> args(argv + 1, argv + argc);
#endif
    if (args.empty())
        return PrintUsage(stderr);
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help")
        return PrintUsage(stdout);

    // Stays kExitUsage when no command has the name.
    int rc = kExitUsage;
    bool found = false;
    for (const auto& c : Commands()) {
        if (c.name == args[0]) {
            found = true;
            try {
                // The command gets the arguments without its own name.
                rc = c.run(std::vector<std::string>(args.begin() + 1, args.end()));
            } catch (const UsageError& e) {
                PrintError(e.message);
                rc = kExitUsage;
            } catch (const std::exception& e) {
                PrintError(e.what());
                rc = kExitFailed;
            }
            break;
        }
    }
    if (!found) {
        PrintError("Comando sconosciuto: " + args[0]);
        PrintUsage(stderr);
    }
    SetOSInterface(nullptr);
    DestroyProgramLog();
    return rc;
}
