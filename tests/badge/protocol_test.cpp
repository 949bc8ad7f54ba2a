/*
 * Exercises TProtocol against a fake vector and a counting subclass, both defined here.
 * TFakeVector holds a count of queued bytes: InQueCount reports it, and Read hands out up to the
 * requested amount, filled with 'x', while logging every requested size. TCountingProtocol records
 * the size of each chunk given to ProcessData and counts ResetComm calls. Tests start a receive by
 * calling v.OnReceive directly, which the protocol fills in when it is bound to the vector. The
 * TAppExceptionSuite fixture collects exceptions that reach the application handler in caught.
 */
#include "badge/Protocol.h"

#include "AppExceptionSuite.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

using namespace varlisk;

namespace {

// A vector that hands out a fixed number of queued bytes.
class TFakeVector : public TFisicVector {
public:
    // Built with 0, which is also the ID the vector shows again once unbound.
    TFakeVector() : TFisicVector(0) {}
    // Bytes still on offer; Read takes them away, so the receive loop sees them run out.
    int queued = 0;
    bool failOpen = false;
    std::vector<int> readRequests;
    int InQueCount() override { return queued; }
    int OutQueCount() override { return 0; }
    void SetConnectString(const std::string&) override {}
    std::string ConnectString() const override { return {}; }
    int WriteBuf(const void*, int length) override { return length; }
    // n = min(count, queued): with 100 queued, a request of 8192 returns 100 and the next request
    // returns 0.
    int Read(void* buffer, int count) override {
        readRequests.push_back(count);
        const int n = std::min(count, queued);
        std::memset(buffer, 'x', static_cast<size_t>(n));
        queued -= n;
        return n;
    }
    // Sets the enabled flag and state itself, as a real port would. failOpen lets a test check
    // that a failing Open reaches SetEnabled's caller.
    bool Open() override {
        if (failOpen)
            throw std::runtime_error("porta assente");
        FEnabled = true;
        FStato = TVectorState::vsActive;
        return true;
    }
    void Close() override {
        FEnabled = false;
        FStato = TVectorState::vsIdle;
    }
    void PurgeIn() override {}
    void PurgeOut() override {}
};

class TCountingProtocol : public TProtocol {
public:
    // 7 is the ID handed to the vector on binding, as the binding test checks.
    explicit TCountingProtocol(TFisicVector* v) : TProtocol(7, 0, v) {}
    std::vector<int> chunks;
    int resets = 0;
    bool throwOnData = false;
    // Records the size before throwing, so the exception test can still see that the chunk
    // arrived.
    void ProcessData(const uint8_t*, int count) override {
        chunks.push_back(count);
        if (throwOnData)
            throw std::runtime_error("dati illeggibili");
    }
    void ResetComm() override { ++resets; }
};

class Protocol : public test::TAppExceptionSuite {};

} // namespace

// The first 255 calls give 1 to 255, and the 256th gives 1 again, so 0 never comes out.
TEST_F(Protocol, nextNumTramaRunsFrom1To255AndWrapsWithoutZero) {
    TCountingProtocol p(nullptr);
    auto d = p.MakeDesc(3);
    for (int i = 1; i <= 255; ++i)
        ASSERT_EQ(p.NextNumTrama(d.get()), i);
    EXPECT_EQ(p.NextNumTrama(d.get()), 1);
    EXPECT_EQ(p.NextNumTrama(d.get()), 2);
}

// Duplicate addresses are allowed. FindDisp returns the first match (index 1), and
// RemoveDescAddress drops only that one, so index 1 then holds the other descriptor with address
// 20.
TEST_F(Protocol, deviceListFindsRemovesAndForgetsTheActiveDevice) {
    TCountingProtocol p(nullptr);
    p.InsertDesc(p.MakeDesc(10));
    p.InsertDesc(p.MakeDesc(20));
    p.InsertDesc(p.MakeDesc(20));
    EXPECT_EQ(p.DispCount(), 3);
    EXPECT_EQ(p.FindDisp(20), p.GetDisp(1));
    EXPECT_EQ(p.GetDisp(0)->Protocol, &p);

    EXPECT_FALSE(p.RemoveDescAddress(99));
    EXPECT_EQ(p.DispCount(), 3);

    // Removing a device while it is the active one resets DispAct to -1, so no stale index is
    // left.
    p.DispAct = 1;
    EXPECT_TRUE(p.RemoveDescAddress(20));
    EXPECT_EQ(p.DispAct, -1);
    EXPECT_EQ(p.DispCount(), 2);
    EXPECT_EQ(p.GetDisp(1)->address, 20);

    // A descriptor never inserted is neither removed nor found, and gives index -1.
    TStdDisp foreign(10);
    EXPECT_FALSE(p.RemoveDesc(&foreign));
    EXPECT_EQ(p.DispIndex(&foreign), -1);
}

// 20000 announced and queued are read as 8192 + 8192 + 3616.
TEST_F(Protocol, receivingDrainsInChunksOf8192) {
    TFakeVector v;
    TCountingProtocol p(&v);
    p.SetEnabled(true);
    v.queued = 20000;
    v.OnReceive(&v, 20000);
    EXPECT_EQ(p.chunks, (std::vector<int>{8192, 8192, 3616}));
}

// The first request of 8192 gets the 100 bytes held and the second gets 0, which ends the loop. No
// empty chunk reaches ProcessData.
TEST_F(Protocol, receivingStopsAtTheFirstEmptyRead) {
    TFakeVector v;
    TCountingProtocol p(&v);
    p.SetEnabled(true);
    v.queued = 100; // the port announced more than it holds
    v.OnReceive(&v, 20000);
    EXPECT_EQ(p.chunks, (std::vector<int>{100}));
    EXPECT_EQ(v.readRequests, (std::vector<int>{8192, 8192}));
}

// While disabled the announcement is ignored. Once enabled, an announcement of 0 reads nothing
// even though 10 bytes are queued.
TEST_F(Protocol, receivingWhileDisabledOrWithNothingAnnouncedReadsNothing) {
    TFakeVector v;
    TCountingProtocol p(&v);
    v.queued = 10;
    v.OnReceive(&v, 10);
    p.SetEnabled(true);
    v.OnReceive(&v, 0);
    EXPECT_TRUE(v.readRequests.empty());
    EXPECT_TRUE(p.chunks.empty());
}

// The exception from ProcessData stops inside the receive path and reaches the application
// handler, not OnReceive's caller.
TEST_F(Protocol, anExceptionWhileReceivingGoesToTheApplicationHandler) {
    TFakeVector v;
    TCountingProtocol p(&v);
    p.SetEnabled(true);
    p.throwOnData = true;
    v.queued = 5;
    EXPECT_NO_THROW(v.OnReceive(&v, 5));
    EXPECT_EQ(caught, (std::vector<std::string>{"dati illeggibili"}));
}

// Enabling opens the vector and calls ResetComm once, and disabling closes the vector. When Open
// throws, the exception reaches the caller and the protocol stays disabled.
TEST_F(Protocol, enablingResetsAndFollowsTheVector) {
    TFakeVector v;
    TCountingProtocol p(&v);
    p.SetEnabled(true);
    EXPECT_TRUE(p.Enabled());
    EXPECT_TRUE(v.Enabled());
    EXPECT_EQ(p.resets, 1);
    p.SetEnabled(false);
    EXPECT_FALSE(v.Enabled());

    v.failOpen = true;
    EXPECT_THROW(p.SetEnabled(true), std::runtime_error);
    EXPECT_FALSE(p.Enabled());
}

// With no vector, enabling has no effect and ResetComm is never called.
TEST_F(Protocol, withoutAVectorTheProtocolStaysDisabledAndCannotSend) {
    TCountingProtocol p(nullptr);
    p.SetEnabled(true);
    EXPECT_FALSE(p.Enabled());
    EXPECT_FALSE(p.SendTrama("abc"));
    EXPECT_EQ(p.resets, 0);
}

// SendTrama succeeds because the fake WriteBuf reports every byte as written. Unbinding gives the
// vector ID 0 again and clears its OnReceive, so later receives no longer reach this protocol.
TEST_F(Protocol, bindingGivesTheVectorTheProtocolIdAndUnbindingTakesItBack) {
    TFakeVector v;
    TCountingProtocol p(&v);
    EXPECT_EQ(v.ID(), 7);
    EXPECT_TRUE(p.SendTrama("abc"));
    p.SetVector(nullptr);
    EXPECT_EQ(v.ID(), 0);
    EXPECT_FALSE(v.OnReceive);
}

// TimerProc counts ticks even with no vector bound.
TEST_F(Protocol, ticksCountEveryTimerStep) {
    TCountingProtocol p(nullptr);
    for (int i = 0; i < 5; ++i)
        p.TimerProc();
    EXPECT_EQ(p.TickCount(), 5);
}

namespace {
// Shares one counter with the test: it goes up on construction and down on destruction, so any
// deletion the descriptor does can be seen.
struct TCountedTelegram : TTelegram {
    explicit TCountedTelegram(int& live) : fLive(live) { ++fLive; }
    ~TCountedTelegram() override { --fLive; }
    int& fLive;
};
} // namespace

// Adding the same pointer twice keeps one entry, so two distinct telegrams give a count of 2.
// After ReleaseTele and PurgeTele none is alive, and the one added afterwards is freed when d
// leaves the scope.
TEST_F(Protocol, telegramQueueKeepsOneEntryPerPointerAndFreesWhatItHolds) {
    int live = 0;
    {
        TStdDisp d(1);
        auto* t = new TCountedTelegram(live);
        d.AddTele(t);
        d.AddTele(t);
        d.AddTele(new TCountedTelegram(live));
        EXPECT_EQ(d.GetTeleCount(), 2);
        auto& list = d.GetTele();
        EXPECT_EQ(list.front(), t);
        d.ReleaseTele();
        d.PurgeTele();
        EXPECT_EQ(live, 0);
        d.AddTele(new TCountedTelegram(live));
    }
    EXPECT_EQ(live, 0);
}
