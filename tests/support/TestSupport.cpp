/*
 * Implements the shared test helpers. ScopedNow installs a clock source that always returns the
 * given moment and removes it again on destruction. ScopedDataHome saves three environment
 * variables, points them below its temporary folder, and on destruction restores each saved value
 * or unsets the variable. SourceDir and BinaryDir read VK_SOURCE_DIR and VK_BINARY_DIR and fall
 * back to ".". ReadFile and WriteFile move whole files as raw bytes and throw std::runtime_error
 * when the file cannot be opened or written.
 */
#include "support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace varlisk::test {

ScopedNow::ScopedNow(TDateTime now) {
    SetNowSourceForTests([now] { return now; });
}

ScopedNow::~ScopedNow() {
    SetNowSourceForTests(nullptr);
}

// XDG_DATA_HOME and XDG_CONFIG_HOME on Linux, ProgramData (the common
// application-data folder) on Windows, all below the temporary folder.
ScopedDataHome::ScopedDataHome() {
    const std::pair<const char*, QString> vars[] = {{"XDG_DATA_HOME", fDir.path() + "/data"},
                                                    {"XDG_CONFIG_HOME", fDir.path() + "/config"},
                                                    {"ProgramData", fDir.path() + "/data"}};
    for (const auto& [name, value] : vars) {
        // Whether each variable was set is stored apart from its value, so the destructor can tell
        // an unset variable from one set to an empty string and unset it instead of leaving it
        // empty.
        fOld.push_back({name, qEnvironmentVariableIsSet(name), qgetenv(name)});
        qputenv(name, value.toLocal8Bit());
    }
}

ScopedDataHome::~ScopedDataHome() {
    for (const auto& old : fOld) {
        if (old.wasSet)
            qputenv(old.name, old.value);
        else
            qunsetenv(old.name);
    }
}

std::string SourceDir() {
    const char* v = std::getenv("VK_SOURCE_DIR");
    return v ? v : ".";
}

std::string BinaryDir() {
    const char* v = std::getenv("VK_BINARY_DIR");
    return v ? v : ".";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace varlisk::test
