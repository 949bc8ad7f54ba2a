// The serial vector on a real pty pair made by socat.

#include "badge/Comm32.h"
#include "badge/WComp.h"

#include "BadgeTestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

using namespace varlisk;
using namespace std::chrono_literals;

namespace {

// Host window for the vector: it keeps the text of each WM_STDMSG posted to it, so tests see a
// reported fault in reports, empty after normal reads and a "ComWin32: " text after a lost port.
class TReportWindow : public TCustomWindowedComponent {
public:
    std::vector<std::string> reports;

protected:
    // Only WM_STDMSG is claimed, and its LParam is read as a TStdMessage pointer; every other
    // message is left unhandled.
    void HandleMessage(TMessage& m, bool& Handled) override {
        Handled = m.Msg == WM_STDMSG;
        if (Handled)
            reports.push_back(reinterpret_cast<TStdMessage*>(m.LParam)->dataStr);
    }
};

// Opens the reader end of a fresh socat pty pair through a connect string at 9600, no parity, 8
// data bits, 1 stop bit. Handlers count connects and disconnects and gather received bytes.
// TearDown destroys the vector before the pty pair and host window go.
class Comm32Pty : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureApp();
        ASSERT_TRUE(socat.Start());
        comm = std::make_unique<TComm32>(host.Handle());
        comm->SetConnectString(socat.ReaderPath() + ",9600,N,8,1");
        // Records the count the vector announces, then calls Read in 256-byte pieces until it
        // returns 0 or less, so received holds everything readable at that moment.
        comm->OnReceive = [this](TFisicVector*, int count) {
            announced.push_back(count);
            char buf[256];
            int n;
            while ((n = comm->Read(buf, sizeof buf)) > 0)
                received.append(buf, static_cast<size_t>(n));
        };
        comm->OnConnect = [this](TFisicVector*, int) { ++connects; };
        comm->OnDisconnect = [this](TFisicVector*, int) { ++disconnects; };
    }
    void TearDown() override { comm.reset(); }

    test::SocatPair socat;
    TReportWindow host;
    std::unique_ptr<TComm32> comm;
    std::vector<int> announced;
    std::string received;
    int connects = 0, disconnects = 0;
};

} // namespace

TEST_F(Comm32Pty, bytesWrittenByTheDeviceAreAnnouncedAndReadInTheMainThread) {
    ASSERT_TRUE(comm->Open());
    EXPECT_EQ(comm->Stato(), TVectorState::vsActive);
    EXPECT_TRUE(comm->Enabled());
    EXPECT_EQ(connects, 1);
    ASSERT_TRUE(socat.Send("%ABC?"));
    ASSERT_TRUE(test::PumpUntil([&] { return received == "%ABC?"; })) << received;
    ASSERT_FALSE(announced.empty());
    EXPECT_GT(announced[0], 0);
    EXPECT_TRUE(host.reports.empty());
}

TEST_F(Comm32Pty, writtenBytesReachTheDevice) {
    ASSERT_TRUE(comm->Open());
    EXPECT_EQ(comm->Write("PING"), 4);
    // Opens the device end of the pair non-blocking and without making it a controlling terminal,
    // so the polling loop below never waits on a read.
    const int fd = ::open(socat.DevicePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::string got;
    // The result is not checked: if fewer than 4 bytes ever arrive, the loop gives up and the
    // EXPECT_EQ below shows the partial text.
    test::PumpUntil([&] {
        char buf[16];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        return got.size() >= 4;
    });
    ::close(fd);
    EXPECT_EQ(got, "PING");
}

TEST_F(Comm32Pty, aPortAlreadyOpenElsewhereIsBusy) {
    ASSERT_TRUE(comm->Open());
    // A second vector on the same path must throw ECommError with the busy text and stay idle.
    TComm32 second(host.Handle());
    second.SetDeviceName(socat.ReaderPath());
    try {
        second.Open();
        ADD_FAILURE() << "opened twice";
    } catch (const ECommError& e) {
        EXPECT_EQ(std::string(e.what()), socat.ReaderPath() + ": porta occupata da un altro programma");
    }
    EXPECT_EQ(second.Stato(), TVectorState::vsIdle);
}

// A failed Open leaves the vector idle with handle -1, and the same object opens once the pty is
// back, with no reset in between.
TEST_F(Comm32Pty, missingPortRaisesAndALaterOpenSucceedsWithoutReset) {
    socat.Stop();
    EXPECT_THROW(comm->Open(), ECommError);
    EXPECT_EQ(comm->Stato(), TVectorState::vsIdle);
    EXPECT_EQ(comm->Handle(), -1);
    ASSERT_TRUE(socat.Start());
    EXPECT_TRUE(comm->Open());
    EXPECT_EQ(comm->Stato(), TVectorState::vsActive);
}

// 14400 is refused at Open with a message naming the rate, and handle -1 shows the port was not
// left open; on an open port, asking for 28800 throws at once.
TEST_F(Comm32Pty, ratesLinuxCannotSetAreAClearError) {
    comm->SetBaudRate(TBaudRate::cbr14400);
    try {
        comm->Open();
        ADD_FAILURE() << "14400 accepted";
    } catch (const ECommError& e) {
        EXPECT_NE(std::string(e.what()).find("14400"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("Velocit\xE0 di 14400 baud"), std::string::npos)
            << "messages are Windows-1252 like every other text of the program";
    }
    EXPECT_EQ(comm->Stato(), TVectorState::vsIdle);
    EXPECT_EQ(comm->Handle(), -1); // not kept busy
    comm->SetBaudRate(TBaudRate::cbr115200);
    EXPECT_TRUE(comm->Open());
    EXPECT_THROW(comm->SetBaudRate(TBaudRate::cbr28800), ECommError);
}

// Parity, data bits and a whole new connect string applied to an open port leave it active and
// still receiving.
TEST_F(Comm32Pty, settingsChangesOnAnOpenPortKeepItOpen) {
    ASSERT_TRUE(comm->Open());
    comm->SetParity(TParity::paEven);
    comm->SetDatabits(TDatabits::da7);
    comm->SetConnectString(socat.ReaderPath() + ",19200,N,8,2,rts=hs");
    EXPECT_EQ(comm->Stato(), TVectorState::vsActive);
    ASSERT_TRUE(socat.Send("ok"));
    EXPECT_TRUE(test::PumpUntil([&] { return received == "ok"; }));
    // Modem lines do not exist on a pty: refused, not fatal.
    EXPECT_FALSE(comm->DoDTR(true));
    EXPECT_EQ(comm->Stato(), TVectorState::vsActive);
}

// Setting the name already in use causes no reconnect, so connects stays 1; a different name gives
// one disconnect, a second connect, and data from the new pty.
TEST_F(Comm32Pty, renamingAnOpenPortReopensItAndTheSameNameDoesNot) {
    ASSERT_TRUE(comm->Open());
    comm->SetDeviceName(socat.ReaderPath());
    EXPECT_EQ(connects, 1);
    test::SocatPair other;
    ASSERT_TRUE(other.Start());
    comm->SetDeviceName(other.ReaderPath());
    EXPECT_EQ(connects, 2);
    EXPECT_EQ(disconnects, 1);
    ASSERT_TRUE(other.Send("x"));
    EXPECT_TRUE(test::PumpUntil([&] { return received == "x"; }));
}

// The second Close does nothing: the disconnect is counted once.
TEST_F(Comm32Pty, closingReportsTheDisconnectionOnce) {
    ASSERT_TRUE(comm->Open());
    comm->Close();
    comm->Close();
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(comm->Stato(), TVectorState::vsIdle);
    EXPECT_FALSE(comm->Enabled());
}

// Stopping socat removes the pty under the open port; the vector must post a "ComWin32: " report,
// go idle with handle -1 and count one disconnect.
TEST_F(Comm32Pty, aPortLostWhileOpenIsReportedAndClosed) {
    ASSERT_TRUE(comm->Open());
    socat.Stop();
    ASSERT_TRUE(test::PumpUntil([&] { return comm->Stato() == TVectorState::vsIdle && !host.reports.empty(); }));
    EXPECT_EQ(host.reports[0].rfind("ComWin32: ", 0), 0u) << host.reports[0];
    EXPECT_EQ(disconnects, 1);
    EXPECT_EQ(comm->Handle(), -1);
    // Same name, new pty: opens again.
    ASSERT_TRUE(socat.Start());
    EXPECT_TRUE(comm->Open());
    ASSERT_TRUE(socat.Send("again"));
    EXPECT_TRUE(test::PumpUntil([&] { return received == "again"; }));
}

// This handler reads nothing. "abc" is announced once even after 100 ms of pumping; when "de"
// arrives the count is 5: 3 unread plus 2 new.
TEST_F(Comm32Pty, unreadBytesAreAnnouncedAgainOnlyWhenMoreArrive) {
    comm->OnReceive = [this](TFisicVector*, int count) { announced.push_back(count); };
    ASSERT_TRUE(comm->Open());
    ASSERT_TRUE(socat.Send("abc"));
    ASSERT_TRUE(test::PumpUntil([&] { return !announced.empty(); }));
    test::PumpFor(100ms);
    EXPECT_EQ(announced.size(), 1u);
    ASSERT_TRUE(socat.Send("de"));
    ASSERT_TRUE(test::PumpUntil([&] { return announced.size() == 2; }));
    EXPECT_EQ(announced[1], 5);
}

TEST_F(Comm32Pty, eventsInThreadRunsTheHandlerInTheEventThread) {
    // The handler runs on the event thread, so the flag the main thread polls is atomic.
    std::atomic<bool> sawData{false};
    comm->OnReceive = [&](TFisicVector*, int) {
        char buf[64];
        while (comm->Read(buf, sizeof buf) > 0)
            sawData = true;
    };
    comm->SetEventsInThread(true);
    ASSERT_TRUE(comm->Open());
    ASSERT_TRUE(socat.Send("t"));
    EXPECT_TRUE(test::PumpUntil([&] { return sawData.load(); }));
    comm->Close();
}

TEST_F(Comm32Pty, aHandlerInTheEventThreadFindsThePortOpenAndMayCloseIt) {
    // Bytes already waiting make the first event come at once, while Open
    // is still returning: the handler must find the port open.
    ASSERT_TRUE(socat.Send("early"));
    // lock guards got and closed, which the event thread writes and the main thread's predicate
    // reads.
    std::mutex lock;
    std::string got;
    bool closed = false;
    // With no disconnect handler, the Close made on the event thread touches no fixture counter.
    comm->OnDisconnect = nullptr;
    comm->OnReceive = [&](TFisicVector*, int) {
        char buf[64];
        int n;
        std::string part;
        while ((n = comm->Read(buf, sizeof buf)) > 0)
            part.append(buf, static_cast<size_t>(n));
        std::lock_guard guard(lock);
        got += part;
        // Closing from inside the event thread: the thread must outlive the
        // handler's return into it.
        if (got == "early" && !closed) {
            comm->Close();
            closed = true;
        }
    };
    comm->SetEventsInThread(true);
    ASSERT_TRUE(comm->Open());
    ASSERT_TRUE(test::PumpUntil([&] {
        std::lock_guard guard(lock);
        return closed;
    })) << got;
    EXPECT_EQ(comm->Stato(), TVectorState::vsIdle);
    EXPECT_EQ(comm->Handle(), -1);
    // The same port opens again with a new event thread.
    ASSERT_TRUE(comm->Open());
    ASSERT_TRUE(socat.Send("late"));
    EXPECT_TRUE(test::PumpUntil([&] {
        std::lock_guard guard(lock);
        return got == "earlylate";
    })) << got;
}
