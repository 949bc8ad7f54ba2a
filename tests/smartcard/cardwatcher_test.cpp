// The card watcher over a scripted PC/SC service: it waits on the configured
// readers and on pcscd's reader notifications, wakes on every reported
// change, outlives a service that goes away, and Stop cancels its wait.

#include "smartcard/CardWatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace varlisk;
using ::testing::ElementsAre;

namespace {

// GetStatusChange blocks until the test reports a change or Cancel comes.
class BlockingPcsc : public IPcscApi {
public:
    // Taken for every field here, including the private seen; the tests also take it before they
    // read watched or cancels.
    std::mutex lock;
    std::condition_variable changed;
    int changes = 0;        // reported by the test
    bool cancelled = false; // Cancel seen
    bool serviceUp = true;
    // Holds the reader names passed to the latest GetStatusChange, as the watcher sent them.
    std::vector<std::string> watched;
    // Counts calls to Cancel; one Stop is expected to make exactly one.
    int cancels = 0;

    // Wakes a blocked GetStatusChange, which returns as soon as it sees that changes no longer
    // equals seen.
    void Change() {
        std::lock_guard l(lock);
        ++changes;
        changed.notify_all();
    }

    LONG EstablishContext(DWORD, SCARDCONTEXT* context) override {
        std::lock_guard l(lock);
        // While the service is down, no context can be made; the second test uses this to check
        // that the watcher keeps retrying.
        if (!serviceUp)
            return SCARD_E_NO_SERVICE;
        *context = 5;
        return SCARD_S_SUCCESS;
    }
    LONG ReleaseContext(SCARDCONTEXT) override { return SCARD_S_SUCCESS; }
    LONG ListReaders(SCARDCONTEXT, char*, DWORD*) override { return SCARD_E_NO_READERS_AVAILABLE; }
    LONG GetStatusChange(SCARDCONTEXT, DWORD timeoutMs, SCARD_READERSTATE* states, DWORD count) override {
        std::unique_lock l(lock);
        watched.clear();
        for (DWORD i = 0; i < count; ++i)
            watched.push_back(states[i].szReader);
        // Unaware of the state: answered at once, as pcsc-lite does.
        if (states[0].dwCurrentState == SCARD_STATE_UNAWARE) {
            // A call made while the state is unaware returns at once with every reader empty and
            // changed, which gives the watcher its first wake.
            for (DWORD i = 0; i < count; ++i)
                states[i].dwEventState = SCARD_STATE_EMPTY | SCARD_STATE_CHANGED;
            // Syncing seen here keeps a change made before this first answer from causing an extra
            // wake.
            seen = changes;
            return SCARD_S_SUCCESS;
        }
        // Waits up to timeoutMs; a Cancel or a new change ends the wait early.
        const bool woke =
            changed.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return cancelled || changes != seen; });
        if (cancelled) {
            // The flag is consumed, so the next call waits again.
            cancelled = false;
            return SCARD_E_CANCELLED;
        }
        if (!woke)
            return SCARD_E_TIMEOUT;
        seen = changes;
        // The change count goes into the upper 16 bits, so the reported state differs after every
        // change.
        states[0].dwEventState = SCARD_STATE_PRESENT | SCARD_STATE_CHANGED | (static_cast<DWORD>(seen) << 16);
        return SCARD_S_SUCCESS;
    }
    LONG Connect(SCARDCONTEXT, const char*, DWORD, DWORD, SCARDHANDLE*, DWORD*) override {
        return SCARD_E_NO_SMARTCARD;
    }
    LONG Disconnect(SCARDHANDLE, DWORD) override { return SCARD_S_SUCCESS; }
    LONG BeginTransaction(SCARDHANDLE) override { return SCARD_S_SUCCESS; }
    LONG EndTransaction(SCARDHANDLE, DWORD) override { return SCARD_S_SUCCESS; }
    LONG Transmit(SCARDHANDLE, const SCARD_IO_REQUEST*, const uint8_t*, DWORD, uint8_t*, DWORD*) override {
        return SCARD_E_NOT_TRANSACTED;
    }
    LONG Cancel(SCARDCONTEXT) override {
        std::lock_guard l(lock);
        ++cancels;
        cancelled = true;
        changed.notify_all();
        return SCARD_S_SUCCESS;
    }

private:
    // The value of changes at the last answer given.
    int seen = 0;
};

// Waits (without a clock in the assertion) until the count is reached.
bool WaitFor(std::atomic<int>& counter, int count) {
    // Polls every 5 ms, up to 2000 times (about ten seconds), and then reports whether the count
    // was reached.
    for (int i = 0; i < 2000 && counter.load() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return counter.load() >= count;
}

} // namespace

TEST(CardWatcher, wakesOnEveryReportedChange_ofTheConfiguredReadersAndThePnPNotification) {
    BlockingPcsc pcsc;
    std::atomic<int> wakes{0};
    TCardWatcher watcher(pcsc);
    // The empty name is expected to be skipped and the others sent as UTF-8, with the PnP
    // notification reader added last, as the check on watched below shows.
    watcher.Start({"Lettore \xE8 00", "", "Lettore B"}, [&] { ++wakes; });
    ASSERT_TRUE(WaitFor(wakes, 1)) << "the first answer, state unaware";
    pcsc.Change();
    ASSERT_TRUE(WaitFor(wakes, 2));
    pcsc.Change();
    ASSERT_TRUE(WaitFor(wakes, 3));
    // Stop must end the blocked wait with exactly one Cancel.
    watcher.Stop();
    {
        std::lock_guard l(pcsc.lock);
        EXPECT_THAT(pcsc.watched, ElementsAre("Lettore \xC3\xA8 00", "Lettore B", "\\\\?PnP?\\Notification"));
        EXPECT_EQ(pcsc.cancels, 1);
    }
    // No wake may arrive after Stop.
    EXPECT_EQ(wakes.load(), 3);
}

TEST(CardWatcher, withoutTheService_keepsTrying_wakesWhenItIsBack_andStops) {
    BlockingPcsc pcsc;
    pcsc.serviceUp = false;
    std::atomic<int> wakes{0};
    TCardWatcher watcher(pcsc);
    watcher.Start({"Lettore A"}, [&] { ++wakes; });
    // For 50 ms without the service, no wake may come.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(wakes.load(), 0);
    {
        std::lock_guard l(pcsc.lock);
        pcsc.serviceUp = true;
    }
    // Once the service is up, a retry gets a context, and its unaware answer gives the first wake.
    ASSERT_TRUE(WaitFor(wakes, 1));
    watcher.Stop();
    watcher.Stop(); // twice does nothing
}
