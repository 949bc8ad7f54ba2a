#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace varlisk {

// The event log kept in a file a technician can open later, where no journal
// keeps standard error (a Windows program without a console). Lines are
// UTF-8, each ended by CR LF so that Notepad shows them one to a line. When
// the file would pass maxBytes it becomes NAME.1.log (the older NAME.1.log
// becomes NAME.2.log, and so on up to keep files), so the whole stays under
// (keep + 1) * maxBytes whatever the program runs for.
class TLogFile {
public:
    TLogFile(std::filesystem::path folder, std::string name, uintmax_t maxBytes = 1024 * 1024, int keep = 2);

    // Appends one line. A folder that cannot be made or a file that cannot be
    // written loses the line: logging never stops the program.
    void Append(const std::string& utf8Line);

    std::filesystem::path Current() const;
    std::filesystem::path Older(int n) const;

private:
    void Rotate();

    std::filesystem::path fFolder;
    std::string fName;
    uintmax_t fMaxBytes;
    int fKeep;
};

// Where both Windows programs keep their log: "Log" in the data folder
// (C:\ProgramData\Orvel\Log\).
std::filesystem::path LogFolderIn(const std::string& dataPath);

} // namespace varlisk
