#pragma once

#include "manager/Config.h"

#include <QTemporaryDir>
#include <map>
#include <ostream>
#include <string>

namespace varlisk::test {

// A fresh data folder; Path() ends with '/' like GetDataPath.
class TempDataFolder {
public:
    std::string Path() const { return fDir.path().toStdString() + "/"; }
    std::string At(const std::string& relative) const { return Path() + relative; }

private:
    QTemporaryDir fDir;
};

// Every file and folder below root: relative path -> content ("<dir>" for a
// folder), so a test can show that an operation changed nothing at all.
std::map<std::string, std::string> Snapshot(const std::string& root);

// Number of files (not folders) below root.
int CountFiles(const std::string& root);

#ifndef _WIN32
// Lowers the largest file this process may write, so a write fails midway the
// way it does on a full disk (works for root too, unlike permissions). Linux
// only: Windows has no such limit.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(unsigned long bytes);
    ~ScopedFileSizeLimit();

private:
    unsigned long fOldSoft = 0;
};
#endif

// A settings record with no default value left, every text, number and flag
// set to something a file would hold.
TTSCfg SampleConfig();

} // namespace varlisk::test

namespace varlisk {
// Readable failure output for records.
void PrintTo(const TTSCfg& cfg, std::ostream* os);
} // namespace varlisk
