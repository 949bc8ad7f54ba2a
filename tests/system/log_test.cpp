/*
 * Exercises TTSTempLog, a buffer of time-stamped lines that GetLogs drains into a caller's list,
 * and the program-wide entry points built around one shared log. ScopedNow fixes the clock so
 * stamps can be compared exactly. The tests check that concurrent AddToLog calls lose or split no
 * line, that a mirror callback gets a separate plain text when one is given, and that
 * ApplicationHandleException logs an error unless it is an EDontLogException.
 */
#include "system/Log.h"

#include "system/ApplicationException.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <thread>

using namespace varlisk;

TEST(Log, lineIsTimeStampedAndCarriageReturnsBecomeBlanks) {
    test::ScopedNow now({{2026, 3, 7}, 9, 5, 3});
    TTSTempLog log;
    log.AddToLog("a\r\nb");
    std::vector<std::string> lines;
    log.GetLogs(lines);
    ASSERT_EQ(lines.size(), 1u);
    // The stamp is day/month/year, then the time, then a blank and the text; the CR LF pair in
    // "a\r\nb" leaves a single blank.
    EXPECT_EQ(lines[0], "07/03/2026 09:05:03 a b");
}

TEST(Log, getLogsEmptiesTheBufferAndAppendsToTheList) {
    TTSTempLog log;
    std::vector<std::string> lines{"already there"};
    log.GetLogs(lines);
    // Draining an empty log leaves the caller's entry in place: GetLogs appends and never clears
    // the list it is given.
    EXPECT_EQ(lines.size(), 1u);
    log.AddToLog("one");
    log.AddToLog("two");
    log.GetLogs(lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("one"), std::string::npos);
    EXPECT_NE(lines[2].find("two"), std::string::npos);
    // A second drain right after the first adds nothing, because the first one emptied the buffer.
    log.GetLogs(lines);
    EXPECT_EQ(lines.size(), 3u);
}

TEST(Log, linesFromManyThreadsAllArriveWhole) {
    TTSTempLog log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 500; ++i)
                log.AddToLog("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& th : threads)
        th.join();
    std::vector<std::string> lines;
    log.GetLogs(lines);
    // 8 threads times 500 lines gives 4000; each line must still hold " line ", so none was cut or
    // merged with another.
    ASSERT_EQ(lines.size(), 4000u);
    for (const auto& l : lines)
        EXPECT_NE(l.find(" line "), std::string::npos);
}

TEST(Log, programWideEntryPointsIgnoreAMissingLog) {
    // With no program log, TSLog and TSGetLogs must do nothing and must not fail.
    DestroyProgramLog();
    TSLog("nobody listens");
    std::vector<std::string> lines;
    TSGetLogs(lines);
    EXPECT_TRUE(lines.empty());
    CreateProgramLog();
    TSLog("now somebody does");
    TSGetLogs(lines);
    EXPECT_EQ(lines.size(), 1u);
    DestroyProgramLog();
}

// The log page may show whose card was read; the mirror (standard error, the
// journal behind it) gets the line without the person.
TEST(Log, aPersonalLineReachesThePageButOnlyItsPlainFormTheMirror) {
    test::ScopedNow now({{2026, 3, 7}, 9, 5, 3});
    TTSTempLog log;
    std::vector<std::string> mirrored;
    log.SetMirror([&](const std::string& line) { mirrored.push_back(line); });
    // The second argument is the form the mirror gets, and the first one goes to the page; a line
    // given with a single text reaches both.
    log.AddToLog("Tessera: RSSMRA80A01H501U", "Tessera letta (SMARTCARD#1)");
    log.AddToLog("Start");
    std::vector<std::string> page;
    log.GetLogs(page);
    EXPECT_EQ(page,
              (std::vector<std::string>{"07/03/2026 09:05:03 Tessera: RSSMRA80A01H501U", "07/03/2026 09:05:03 Start"}));
    EXPECT_EQ(mirrored, (std::vector<std::string>{"07/03/2026 09:05:03 Tessera letta (SMARTCARD#1)",
                                                  "07/03/2026 09:05:03 Start"}));
}

TEST(Log, anExceptionWithoutAnInstalledHandlerIsLoggedUnlessMarkedNotToBe) {
    SetApplicationExceptionHandler(nullptr);
    CreateProgramLog();
    std::vector<std::string> lines;
    // This drain throws away anything CreateProgramLog may already hold, so only the two handled
    // exceptions are counted.
    TSGetLogs(lines);
    lines.clear();
    ApplicationHandleException(std::runtime_error("porta sparita"));
    ApplicationHandleException(EDontLogException("solo a video"));
    TSGetLogs(lines);
    DestroyProgramLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("ERROR: porta sparita"), std::string::npos);
}
