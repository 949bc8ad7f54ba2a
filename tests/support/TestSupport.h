#pragma once

#include "system/Clock.h"

#include <QTemporaryDir>
#include <string>

namespace varlisk::test {

// Fixes "now" for the lifetime of the object.
class ScopedNow {
public:
    explicit ScopedNow(TDateTime now);
    ~ScopedNow();
};

// A private data folder: points XDG_DATA_HOME and XDG_CONFIG_HOME at a fresh
// temporary folder for the lifetime of the object.
class ScopedDataHome {
public:
    ScopedDataHome();
    ~ScopedDataHome();
    std::string Root() const { return fDir.path().toStdString(); }

private:
    QTemporaryDir fDir;
    std::string fOldData, fOldConfig;
    bool fHadData = false, fHadConfig = false;
};

std::string SourceDir();
std::string BinaryDir();
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

} // namespace varlisk::test
