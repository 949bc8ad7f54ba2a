// The magnetic reader without a line: the Track rule, its state when
// inactive or without its port, and handlers that throw.

#include "badge/BRU53.h"

#include "AppExceptionSuite.h"

#include <gtest/gtest.h>

using namespace varlisk;
using namespace std::chrono_literals;

namespace {

// Deriving from TAppExceptionSuite sends exceptions thrown by the handlers into caught instead of
// the log.
class BadgeReader : public test::TAppExceptionSuite {
protected:
    void SetUp() override {
        // The base SetUp runs first, so the Qt application and the exception handler exist before
        // the reader gets its events.
        TAppExceptionSuite::SetUp();
        IBadgeReader::Events events;
        events.OnReadedBadge = [this](const std::string& t) { reads.push_back(t); };
        events.OnTimeout = [this] { ++timeouts; };
        events.OnRestore = [this] { ++restores; };
        bru.SetEvents(std::move(events));
    }
    TBRU53BadgeReader bru;
    std::vector<std::string> reads;
    int timeouts = 0, restores = 0;
};

} // namespace

TEST_F(BadgeReader, trackOutsideOneToSevenIsRefusedAndKeepsThePreviousValue) {
    // Track is set to 4 first, so each refused value can be checked to leave 4 in place; the
    // message is compared exactly as the reader produces it.
    bru.SetTrack(4);
    for (int bad : {0, 8, -1}) {
        try {
            bru.SetTrack(bad);
            ADD_FAILURE() << bad;
        } catch (const EBadgeError& e) {
            EXPECT_STREQ(e.what(), "Tack value invalid: use 1 to 7");
        }
        EXPECT_EQ(bru.Track(), 4);
    }
    for (int t = 1; t <= 7; ++t)
        EXPECT_NO_THROW(bru.SetTrack(t));
}

TEST_F(BadgeReader, inactiveReaderIsTimedOutOnItsConfiguredPort) {
    // A reader that was never activated reports sdTimeout and an empty LastTessera, and PortInUse
    // simply follows COM.
    EXPECT_FALSE(bru.Active());
    EXPECT_EQ(bru.Status(), TStatiDispo::sdTimeout);
    EXPECT_EQ(bru.LastTessera(), "");
    bru.SetCOM("ttyUSB3");
    EXPECT_EQ(bru.COM(), "ttyUSB3");
    EXPECT_EQ(bru.PortInUse(), "ttyUSB3");
}

TEST_F(BadgeReader, activatingOnAMissingPortRaisesButStaysActiveAndTimesOut) {
    // The preferred source returns an empty name, so there is no other port to fall back on.
    bru.SetPreferredPortSource([] { return std::string(); });
    bru.SetCOM("/nonexistent/varlisk-lettore");
    try {
        bru.SetActive(true);
        ADD_FAILURE() << "no exception";
    } catch (const ECommError& e) {
        EXPECT_EQ(std::string(e.what()), "/nonexistent/varlisk-lettore: porta non trovata (lettore scollegato?)");
    }
    EXPECT_TRUE(bru.Active());
    EXPECT_EQ(bru.Status(), TStatiDispo::sdTimeout);
    // After about 150 ms the reader has reported one timeout and no restore: the timeout is
    // reported once and not on every tick.
    test::PumpFor(150ms); // a few supervision ticks
    EXPECT_EQ(timeouts, 1);
    EXPECT_EQ(restores, 0);
    EXPECT_EQ(bru.Status(), TStatiDispo::sdTimeout);
    bru.SetActive(false);
    EXPECT_FALSE(bru.Active());
    EXPECT_EQ(bru.Status(), TStatiDispo::sdTimeout);
}

TEST_F(BadgeReader, emptyPortNameIsFilledFromThePreferredPortWhileMissing) {
    int asked = 0;
    bru.SetPreferredPortSource([&asked] {
        ++asked;
        return std::string("/nonexistent/preferita");
    });
    bru.SetCOM("");
    // SetActive throws, yet Active stays true, so the ticks keep asking the preferred source for a
    // name.
    EXPECT_THROW(bru.SetActive(true), ECommError); // no name: nothing opens
    EXPECT_TRUE(bru.Active());
    ASSERT_TRUE(test::PumpUntil([&] { return asked > 0; }));
    // The name taken from the preferred source shows in PortInUse, while the port itself stays
    // missing and the status stays sdTimeout.
    EXPECT_EQ(bru.PortInUse(), "/nonexistent/preferita");
    EXPECT_EQ(bru.Status(), TStatiDispo::sdTimeout);
}

TEST_F(BadgeReader, aHandlerThatThrowsEndsAtTheApplicationHandlerAndReadingGoesOn) {
    IBadgeReader::Events events;
    events.OnReadedBadge = [this](const std::string& t) {
        reads.push_back(t);
        // Only the first delivery throws, so the second shows that reading goes on after a handler
        // fails.
        if (reads.size() == 1)
            throw std::runtime_error("guasto nel gestore");
    };
    bru.SetEvents(std::move(events));
    // With track 1 the test expects each frame's first-track text: "A", then "B".
    bru.SetTrack(1);
    bru.Receive("%A?\x03", 1000, 1000);
    bru.Receive("%B?\x03", 1001, 1001);
    // The reads are delivered through the event loop, so events must be pumped before reads and
    // caught are checked.
    ASSERT_TRUE(test::PumpUntil([&] { return reads.size() == 2; }));
    EXPECT_EQ(reads, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(caught, std::vector<std::string>{"guasto nel gestore"});
}
