#pragma once

// varlisk3-cli: one file per command, each registering itself with
// VK_CLI_COMMAND. Output is UTF-8, messages Italian; exit status 0 on
// success, 1 when the input could not be processed, 2 for a usage error.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varlisk {
class TCardValues;
}

namespace varlisk::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

struct Command {
    std::string name;
    std::string usage; // one line, shown in the general help
    std::function<int(std::vector<std::string> args)> run;
};

bool RegisterCommand(Command command);
const std::vector<Command>& Commands();

// Thrown by the argument helpers; main prints it and exits 2.
struct UsageError {
    std::string message;
};

// Small argument reader for the "--option value" form.
class Args {
public:
    explicit Args(std::vector<std::string> args) : fArgs(std::move(args)) {}
    // Removes "--name value" and returns the value; UsageError when the value is missing.
    std::optional<std::string> Option(const std::string& name);
    // Removes "--name" and tells whether it was there.
    bool Flag(const std::string& name);
    // What is left, in order; UsageError on an unknown "--" option.
    std::vector<std::string> Positionals() const;

private:
    std::vector<std::string> fArgs;
};

// Whole file as bytes; UsageError-free: throws std::runtime_error with an Italian message.
std::string ReadFileBytes(const std::string& path);

// A record file: KEY=VALUE lines in UTF-8 (a byte-order mark allowed, blank
// lines skipped), turned into Windows-1252. A record without a read time gets
// the current one, as every delivered read carries it.
TCardValues ReadRecordFile(const std::string& path);

// Prints a UTF-8 line on standard error.
void PrintError(const std::string& utf8);

} // namespace varlisk::cli

#define VK_CLI_CONCAT2(a, b) a##b
#define VK_CLI_CONCAT(a, b) VK_CLI_CONCAT2(a, b)
#define VK_CLI_COMMAND(...)                                                                                            \
    static const bool VK_CLI_CONCAT(vkCliRegistered_, __LINE__) = ::varlisk::cli::RegisterCommand(__VA_ARGS__)
