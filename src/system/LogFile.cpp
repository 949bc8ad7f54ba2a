/*
 * Appends CR LF terminated lines to a log file in a folder, and rotates the file into numbered
 * older files before it would exceed its size limit. Append checks the size, calls Rotate when
 * needed, then opens, writes and closes the file for every line.
 */
#include "system/LogFile.h"

#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace varlisk {

TLogFile::TLogFile(fs::path folder, std::string name, uintmax_t maxBytes, int keep)
    : fFolder(std::move(folder)), fName(std::move(name)), fMaxBytes(maxBytes), fKeep(keep) {}

fs::path TLogFile::Current() const {
    return fFolder / (fName + ".log");
}

fs::path TLogFile::Older(int n) const {
    return fFolder / (fName + "." + std::to_string(n) + ".log");
}

void TLogFile::Rotate() {
    std::error_code ec;
    // Drops the oldest file, then shifts each NAME.n.log to n+1 from the top down so none is
    // overwritten. Errors are collected in ec and ignored.
    fs::remove(Older(fKeep), ec);
    for (int n = fKeep - 1; n >= 1; --n)
        fs::rename(Older(n), Older(n + 1), ec);
    if (fKeep > 0)
        fs::rename(Current(), Older(1), ec);
    else
        fs::remove(Current(), ec);
}

void TLogFile::Append(const std::string& utf8Line) {
    std::error_code ec;
    fs::create_directories(fFolder, ec);
    const uintmax_t size = fs::file_size(Current(), ec);
    // The +2 counts CR LF. An empty or missing file never rotates, so a single line longer than
    // maxBytes is still written. With maxBytes 100 and 90 bytes present, a 9-byte line gives 101 >
    // 100 and rotates first.
    if (!ec && size > 0 && size + utf8Line.size() + 2 > fMaxBytes)
        Rotate();
#ifdef _WIN32
    // The wide path keeps characters outside the ANSI code page intact in the folder name.
    FILE* f = _wfopen(Current().c_str(), L"ab");
#else
    FILE* f = std::fopen(Current().c_str(), "ab");
#endif
    if (!f)
        return;
    std::fwrite(utf8Line.data(), 1, utf8Line.size(), f);
    std::fwrite("\r\n", 1, 2, f);
    std::fclose(f);
}

fs::path LogFolderIn(const std::string& dataPath) {
    // The data path is UTF-8; a plain string would be read in the ANSI code page on Windows.
    return fs::path(std::u8string(dataPath.begin(), dataPath.end())) / "Log";
}

} // namespace varlisk
