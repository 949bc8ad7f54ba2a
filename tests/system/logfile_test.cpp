/*
 * Tests TLogFile, which appends lines, each ended by CR LF, to a .log file named after its base
 * name inside a folder it creates. It rotates to numbered older files, reached through Older(n),
 * so that each file stays within a byte limit and at most a set number of old files is kept.
 * Contents reads a whole file as raw bytes, and Line builds lines of equal length so that the size
 * arithmetic is predictable.
 */
#include "system/LogFile.h"

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using namespace varlisk;
namespace fs = std::filesystem;

namespace {

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Line(int n) {
    // Starting the numbers at 1000 keeps every line at 25 bytes, which is 27 with CR LF.
    return "riga " + std::to_string(1000 + n) + " SMARTCARD#1: OK";
}

} // namespace

TEST(LogFile, linesGoToANewFolderEachEndedByCrLf_inTheOrderAppended) {
    QTemporaryDir dir;
    const fs::path folder = fs::path(dir.path().toStdString()) / "Orvel" / "Log";
    TLogFile log(folder, "Varlisk3");
    log.Append("Tessera letta (SMARTCARD#1)");
    // The bytes are written as given, so UTF-8 text reaches the file unchanged.
    log.Append("citt\xC3\xA0");
    EXPECT_EQ(log.Current(), folder / "Varlisk3.log");
    EXPECT_EQ(Contents(folder / "Varlisk3.log"), "Tessera letta (SMARTCARD#1)\r\ncitt\xC3\xA0\r\n");
}

TEST(LogFile, aLongRun_staysWithinItsFiles_andKeepsTheNewestLinesInOrder) {
    QTemporaryDir dir;
    const fs::path folder = dir.path().toStdString();
    const uintmax_t maxBytes = 200;
    struct Case {
        int keep;
        int lines;
    };
    // Each case uses its own base name in the same folder, so the rotated files of different cases
    // never mix.
    for (const Case c : {Case{2, 3}, Case{2, 100}, Case{1, 100}, Case{3, 500}}) {
        const std::string name = "p" + std::to_string(c.keep) + "_" + std::to_string(c.lines);
        TLogFile log(folder, name, maxBytes, c.keep);
        std::vector<std::string> written;
        for (int n = 0; n < c.lines; ++n) {
            written.push_back(Line(n));
            log.Append(written.back());
        }
        std::string all;
        uintmax_t total = 0;
        // Reads from the oldest kept file down to Older(1) and then the current file, so all holds
        // the kept lines in the order they were written.
        for (int n = c.keep; n >= 1; --n) {
            if (fs::exists(log.Older(n))) {
                EXPECT_LE(fs::file_size(log.Older(n)), maxBytes) << name << " " << n;
                total += fs::file_size(log.Older(n));
                all += Contents(log.Older(n));
            }
        }
        // No file beyond the keep count may be left behind.
        EXPECT_FALSE(fs::exists(log.Older(c.keep + 1))) << name;
        EXPECT_LE(fs::file_size(log.Current()), maxBytes) << name;
        total += fs::file_size(log.Current());
        all += Contents(log.Current());
        EXPECT_LE(total, maxBytes * (c.keep + 1)) << name;

        // What is kept is the tail of what was written, nothing lost in between.
        std::string tail;
        // Builds the tail of written lines back from the last one until it is at least as long as
        // the kept text; equality then proves that nothing is missing or out of order in the
        // middle.
        size_t first = written.size();
        while (first > 0 && tail.size() < all.size())
            tail = written[--first] + "\r\n" + tail;
        EXPECT_EQ(all, tail) << name;
        // A full set of files holds at least the last keep files' worth of lines.
        if (c.lines * (Line(0).size() + 2) > maxBytes * (c.keep + 1)) {
            EXPECT_GT(all.size(), maxBytes * c.keep) << name;
        }
    }
}

TEST(LogFile, aFolderThatCannotBeMade_losesTheLineWithoutStoppingTheProgram) {
    QTemporaryDir dir;
    const fs::path blocker = fs::path(dir.path().toStdString()) / "Log";
    // A plain file sits where the log folder should go, so the folder cannot be made; Append must
    // not throw and must leave that file as it was.
    std::ofstream(blocker) << "a file where the folder should be";
    TLogFile log(blocker, "Varlisk3");
    EXPECT_NO_THROW(log.Append("Tessera letta (MAGNETIC)"));
    EXPECT_EQ(Contents(blocker), "a file where the folder should be");
}
