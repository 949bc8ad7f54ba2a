// The serial line on a real pty pair made by socat.

#include "badge/SerialLine.h"
#include "system/Clock.h"

#include "BadgeTestSupport.h"

#include <gtest/gtest.h>
#include <thread>

using namespace varlisk;
using namespace std::chrono_literals;

namespace {

// Each test starts a socat pair and points a new line at its reader end. OnBytes checks that
// delivery is on the test's own thread and that first ≤ last ≤ now, then collects the bytes and
// each batch's first stamp. TearDown destroys the line before the pair is stopped.
class SerialLinePty : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureApp();
        ASSERT_TRUE(socat.Start());
        line = std::make_unique<TSerialLine>();
        line->SetPort(socat.ReaderPath());
        line->OnBytes = [this](const std::string& bytes, int64_t firstAt, int64_t lastAt) {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            EXPECT_LE(firstAt, lastAt);
            EXPECT_LE(lastAt, TickCountMs());
            received += bytes;
            arrivals.push_back(firstAt);
        };
        line->OnError = [this](const std::string& text) { errors.push_back(text); };
    }
    void TearDown() override { line.reset(); }

    test::SocatPair socat;
    std::unique_ptr<TSerialLine> line;
    std::thread::id mainThread = std::this_thread::get_id();
    std::string received;
    std::vector<int64_t> arrivals;
    std::vector<std::string> errors;
};

} // namespace

TEST_F(SerialLinePty, bytesArriveInTheOwnersThreadWithTheTimesTheyCame) {
    line->Open();
    EXPECT_TRUE(line->IsOpen());
    ASSERT_TRUE(socat.Send("%ABC?"));
    ASSERT_TRUE(test::PumpUntil([&] { return received == "%ABC?"; })) << received;
    // Stamped when they were read, not when the owner got round to them.
    const int64_t before = TickCountMs();
    ASSERT_TRUE(socat.Send("x"));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(test::PumpUntil([&] { return received == "%ABC?x"; })) << received;
    EXPECT_LT(arrivals.back() - before, 150);
    // Once everything is delivered, nothing is left waiting for the hand-over.
    EXPECT_FALSE(line->InputInFlight());
    EXPECT_TRUE(errors.empty());
}

TEST_F(SerialLinePty, aPortAlreadyOpenElsewhereIsBusy) {
    line->Open();
    TSerialLine second;
    second.SetPort(socat.ReaderPath());
    try {
        // The second opening of the same path fails with the busy text while the first holds it,
        // and succeeds once the first line closes.
        second.Open();
        ADD_FAILURE() << "opened twice";
    } catch (const ECommError& e) {
        EXPECT_EQ(std::string(e.what()), socat.ReaderPath() + ": porta occupata da un altro programma");
    }
    EXPECT_FALSE(second.IsOpen());
    // Closed, the port is free for the other one.
    line->Close();
    EXPECT_NO_THROW(second.Open());
}

TEST_F(SerialLinePty, missingPortRaisesAndALaterOpenSucceeds) {
    // With the pair stopped the path is gone, so Open throws and the line stays closed. The
    // restarted pair must come back under the same path, since the line's port is not set again.
    socat.Stop();
    EXPECT_THROW(line->Open(), ECommError);
    EXPECT_FALSE(line->IsOpen());
    ASSERT_TRUE(socat.Start());
    line->Open();
    ASSERT_TRUE(socat.Send("ok"));
    EXPECT_TRUE(test::PumpUntil([&] { return received == "ok"; }));
}

// Open refuses 14400 with a clear error and leaves the line closed. The same object then opens at
// 115200.
TEST_F(SerialLinePty, ratesLinuxCannotSetAreAClearErrorAndLeaveThePortFree) {
    line->SetBaudRate(14400);
    try {
        line->Open();
        ADD_FAILURE() << "14400 accepted";
    } catch (const ECommError& e) {
        EXPECT_EQ(std::string(e.what()), "Velocit\xE0 di 14400 baud non supportata dalle porte seriali di Linux");
    }
    EXPECT_FALSE(line->IsOpen());
    line->SetBaudRate(115200);
    EXPECT_NO_THROW(line->Open());
}

TEST_F(SerialLinePty, renamingAnOpenLineReopensItAndTheSameNameDoesNot) {
    line->Open();
    // Setting the name the line already has keeps the opening. A different name closes the first
    // port and opens the new one.
    line->SetPort(socat.ReaderPath());
    test::SocatPair other;
    ASSERT_TRUE(other.Start());
    line->SetPort(other.ReaderPath());
    EXPECT_TRUE(line->IsOpen());
    // The first port is let go.
    TSerialLine first;
    first.SetPort(socat.ReaderPath());
    EXPECT_NO_THROW(first.Open());
    ASSERT_TRUE(other.Send("x"));
    EXPECT_TRUE(test::PumpUntil([&] { return received == "x"; }));
}

TEST_F(SerialLinePty, aPortLostWhileOpenIsClosedThenReportedAndOpensAgain) {
    line->Open();
    bool openWhenReported = true;
    // Records IsOpen at report time. It reads false, so the line is closed before OnError runs.
    line->OnError = [&](const std::string& text) {
        openWhenReported = line->IsOpen();
        errors.push_back(text);
    };
    socat.Stop();
    ASSERT_TRUE(test::PumpUntil([&] { return !errors.empty(); }));
    EXPECT_EQ(errors[0].rfind("ComWin32: ", 0), 0u) << errors[0];
    EXPECT_FALSE(openWhenReported);
    EXPECT_FALSE(line->IsOpen());
    // Same name, new pty: opens again.
    ASSERT_TRUE(socat.Start());
    line->Open();
    ASSERT_TRUE(socat.Send("again"));
    EXPECT_TRUE(test::PumpUntil([&] { return received == "again"; }));
    // One report in the whole test: losing the port reports once, and reopening adds nothing.
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(SerialLinePty, inputOfAClosedOpeningNeverReachesTheOwner) {
    line->Open();
    ASSERT_TRUE(socat.Send("old"));
    // The thread reads it at once; the hand-over waits for the owner's
    // events, which do not run here.
    for (int i = 0; i < 200 && !line->InputInFlight(); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(line->InputInFlight());
    // Close drops the waiting bytes, so pumping afterwards delivers nothing and the next opening
    // receives only "new".
    line->Close();
    EXPECT_FALSE(line->InputInFlight());
    test::PumpFor(50ms);
    EXPECT_EQ(received, "");
    line->Open();
    ASSERT_TRUE(socat.Send("new"));
    EXPECT_TRUE(test::PumpUntil([&] { return received == "new"; })) << received;
}
