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

ScopedDataHome::ScopedDataHome() {
    if (const char* v = std::getenv("XDG_DATA_HOME")) {
        fHadData = true;
        fOldData = v;
    }
    if (const char* v = std::getenv("XDG_CONFIG_HOME")) {
        fHadConfig = true;
        fOldConfig = v;
    }
    ::setenv("XDG_DATA_HOME", (fDir.path() + "/data").toLocal8Bit().constData(), 1);
    ::setenv("XDG_CONFIG_HOME", (fDir.path() + "/config").toLocal8Bit().constData(), 1);
}

ScopedDataHome::~ScopedDataHome() {
    if (fHadData)
        ::setenv("XDG_DATA_HOME", fOldData.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    if (fHadConfig)
        ::setenv("XDG_CONFIG_HOME", fOldConfig.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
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
