// The magnetic reader end to end: a socat pty pair stands in for the BRU-5x
// reader, the test writes what the reader sends on a swipe.

#include "badge/BRU53.h"
#include "badge/SerialDiscovery.h"
#include "system/ApplicationException.h"
#include "system/Log.h"

#include "BadgeTestSupport.h"

#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>

using namespace varlisk;
using namespace std::chrono_literals;

namespace {

const std::string CR = "\r";
const std::string STX = "\x02";
const std::string ETX = "\x03";

class BruPty : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureApp();
        SetApplicationExceptionHandler([this](const std::exception& e) { appErrors.push_back(e.what()); });
        ASSERT_TRUE(socat.Start());
        // Never let supervision wander onto a real port of this machine.
        reader.SetPreferredPortSource([] { return std::string(); });
        handlers.OnReadedBadge = [this](const std::string& t) {
            reads.push_back(t);
            events.push_back("read");
        };
        handlers.OnError = [this](uint8_t, uint8_t, const std::string& m) {
            errors.push_back(m);
            events.push_back("error");
        };
        handlers.OnTimeout = [this] { events.push_back("timeout"); };
        handlers.OnRestore = [this] { events.push_back("restore"); };
        reader.SetEvents(handlers);
        reader.SetTrack(4);
        reader.SetCOM(socat.ReaderPath());
    }
    void TearDown() override {
        reader.SetActive(false);
        SetApplicationExceptionHandler(nullptr);
    }
    // Activates the reader and waits until it is reading: its status turns
    // at once, the restore it posts then arrives with the next events.
    void Activate() {
        const int restoresBefore = Count("restore");
        reader.SetActive(true);
        ASSERT_TRUE(test::PumpUntil(
            [&] { return reader.Status() == TStatiDispo::sdAttivo && Count("restore") > restoresBefore; }));
    }
    // Sends one swipe and waits for its read.
    std::string Swipe(const std::string& bytes) {
        const size_t before = reads.size();
        EXPECT_TRUE(socat.Send(bytes));
        if (!test::PumpUntil([&] { return reads.size() > before; }))
            return "<nessuna lettura>";
        return reads.back();
    }
    int Count(const std::string& what) const {
        return static_cast<int>(std::count(events.begin(), events.end(), what));
    }

    test::SocatPair socat;
    TBRU53BadgeReader reader;
    IBadgeReader::Events handlers;
    std::vector<std::string> reads, errors, events, appErrors;
};

} // namespace

TEST_F(BruPty, swipesArriveAsTheTracksTheManagerAsksFor) {
    Activate();
    EXPECT_EQ(Count("restore"), 1); // first tick finds the port open
    EXPECT_EQ(Swipe(STX + "%ABC?;123?" + ETX), "ABC" + CR + "123");
    EXPECT_EQ(Swipe("%ABC?;123?\r\n"), "ABC" + CR + "123");
    EXPECT_EQ(Swipe("%ABC?\r;123?\r\n"), "ABC" + CR + "123");
    EXPECT_EQ(Swipe(";RSSMRA80A01H501U?\r\n"), CR + "RSSMRA80A01H501U");
    reader.SetTrack(7);
    EXPECT_EQ(Swipe("%A?;B?;C?\r\n"), "A" + CR + "B" + CR + "C");
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(reader.Status(), TStatiDispo::sdAttivo);
}

TEST_F(BruPty, frameWithoutASentinelDeliversNothingButMarksTheReaderActive) {
    Activate();
    ASSERT_TRUE(socat.Send(STX + "NOSENTINEL" + ETX));
    test::PumpFor(100ms);
    EXPECT_TRUE(reads.empty());
    EXPECT_EQ(reader.Status(), TStatiDispo::sdAttivo);
    EXPECT_EQ(Swipe("%X?;1?" + ETX), "X" + CR + "1");
}

TEST_F(BruPty, anEndlessFrameKeepsOnly512Bytes) {
    Activate();
    reader.SetTrack(1);
    ASSERT_TRUE(socat.Send("%" + std::string(600, 'Z')));
    test::PumpFor(50ms);
    EXPECT_EQ(Swipe(ETX), std::string(511, 'Z'));
}

TEST_F(BruPty, randomBytesBetweenSwipesDoNotBreakTheNextSwipe) {
    Activate();
    std::mt19937 rng(8);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 10; ++round) {
        // Line noise of any bytes, ended the way the reader ends a line; it
        // may itself look like a frame and be delivered as one.
        std::string noise;
        for (int i = 0; i < 64; ++i)
            noise += static_cast<char>(byte(rng));
        ASSERT_TRUE(socat.Send(noise + "\r\n"));
        test::PumpFor(30ms); // a person swipes later: the noise is its own chunk
        const std::string name = "N" + std::to_string(round);
        const std::string expected = name + CR + std::to_string(round);
        ASSERT_TRUE(socat.Send(STX + "%" + name + "?;" + std::to_string(round) + "?" + ETX));
        EXPECT_TRUE(test::PumpUntil([&] { return !reads.empty() && reads.back() == expected; }))
            << "round " << round << ", last read: " << (reads.empty() ? "" : reads.back());
    }
}

TEST_F(BruPty, portVanishingAndComingBackRecoversWithoutRestart) {
    Activate();
    EXPECT_EQ(Swipe("%PRIMA?;1?\r\n"), "PRIMA" + CR + "1");
    events.clear();

    socat.Stop();
    ASSERT_TRUE(test::PumpUntil([&] { return reader.Status() == TStatiDispo::sdTimeout; }));
    ASSERT_TRUE(test::PumpUntil([&] { return Count("error") > 0; }));
    EXPECT_EQ(errors.back().rfind("ComWin32: ", 0), 0u) << errors.back();
    EXPECT_TRUE(reader.Active()); // still enabled, retrying every tick
    test::PumpFor(200ms);
    EXPECT_EQ(reader.Status(), TStatiDispo::sdTimeout);

    ASSERT_TRUE(socat.Start());
    ASSERT_TRUE(test::PumpUntil([&] { return reader.Status() == TStatiDispo::sdAttivo; }));
    ASSERT_TRUE(test::PumpUntil([&] { return Count("restore") == 1; }));
    // The manager sees the error first, then the restore.
    const auto firstError = std::find(events.begin(), events.end(), "error");
    const auto restore = std::find(events.begin(), events.end(), "restore");
    EXPECT_LT(firstError - events.begin(), restore - events.begin());
    EXPECT_EQ(Swipe("%DOPO?;2?\r\n"), "DOPO" + CR + "2");
}

TEST_F(BruPty, restartOnRestoreAsTheManagerDoesKeepsReading) {
    // The manager answers a restore after an error with Active false, true.
    bool wasError = false;
    handlers.OnError = [&](uint8_t, uint8_t, const std::string&) { wasError = true; };
    handlers.OnRestore = [&] {
        events.push_back("restore");
        if (wasError) {
            wasError = false;
            reader.SetActive(false);
            reader.SetActive(true);
        }
    };
    reader.SetEvents(handlers);
    Activate();
    socat.Stop();
    ASSERT_TRUE(test::PumpUntil([&] { return wasError && reader.Status() == TStatiDispo::sdTimeout; }));
    ASSERT_TRUE(socat.Start());
    ASSERT_TRUE(test::PumpUntil([&] { return Count("restore") >= 2 && reader.Status() == TStatiDispo::sdAttivo; }));
    EXPECT_EQ(Swipe("%R?;3?\r\n"), "R" + CR + "3");
}

TEST_F(BruPty, activatingWithAnAbsentPortTimesOutOnceAndRestoresWhenItAppears) {
    socat.Stop();
    EXPECT_THROW(reader.SetActive(true), ECommError);
    EXPECT_TRUE(reader.Active());
    EXPECT_EQ(reader.Status(), TStatiDispo::sdTimeout);
    test::PumpFor(150ms);
    EXPECT_EQ(Count("timeout"), 1);
    EXPECT_EQ(Count("restore"), 0);

    ASSERT_TRUE(socat.Start());
    ASSERT_TRUE(test::PumpUntil([&] { return Count("restore") == 1; }));
    EXPECT_EQ(reader.Status(), TStatiDispo::sdAttivo);
    EXPECT_EQ(Count("timeout"), 1);
    EXPECT_EQ(Swipe("%OK?;9?" + ETX), "OK" + CR + "9");
}

TEST_F(BruPty, deactivatingClosesThePortSoAnotherProgramCanOpenIt) {
    Activate();
    reader.SetActive(false);
    EXPECT_FALSE(reader.Active());
    TSerialLine other;
    other.SetPort(socat.ReaderPath());
    EXPECT_NO_THROW(other.Open());
}

namespace {

// A machine's view of its USB serial adapters: a fake sysfs tree and a fake
// /dev in which each ttyUSBn is a link to a socat pty standing in for the adapter.
class FakeAdapters {
public:
    FakeAdapters() {
        sys = fSys.path().toStdString();
        dev = fDev.path().toStdString();
        std::filesystem::create_directories(sys + "/class/tty");
        std::filesystem::create_directories(sys + "/bus/usb-serial/drivers/cp210x");
    }
    void Plug(const std::string& name, const std::string& pty) {
        std::filesystem::create_directories(sys + "/class/tty/" + name + "/device");
        std::filesystem::create_directory_symlink(sys + "/bus/usb-serial/drivers/cp210x",
                                                  sys + "/class/tty/" + name + "/device/driver");
        std::filesystem::create_symlink(pty, dev + "/" + name);
    }
    void Unplug(const std::string& name) {
        std::filesystem::remove_all(sys + "/class/tty/" + name);
        std::filesystem::remove(dev + "/" + name);
    }
    // What the reader opens: the adapters' paths in the fake /dev.
    std::vector<std::string> Ports() const {
        std::vector<std::string> ports;
        for (const auto& p : UsbSerialPorts(sys, dev))
            ports.push_back(dev + "/" + p);
        return ports;
    }
    std::string sys, dev;

private:
    QTemporaryDir fSys, fDev;
};

} // namespace

TEST_F(BruPty, anAdapterPluggedBackUnderAnotherNameIsFollowedWhenItIsTheOnlyNewOne) {
    CreateProgramLog();
    FakeAdapters adapters;
    adapters.Plug("ttyUSB0", socat.ReaderPath());
    reader.SetUsbPortsSource([&] { return adapters.Ports(); });
    reader.SetCOM(adapters.dev + "/ttyUSB0");
    Activate();
    EXPECT_EQ(Swipe("%PRIMA?;1?\r\n"), "PRIMA" + CR + "1");

    // Unplugged; two adapters come back at once: no telling which is the reader.
    socat.Stop();
    adapters.Unplug("ttyUSB0");
    ASSERT_TRUE(test::PumpUntil([&] { return reader.Status() == TStatiDispo::sdTimeout; }));
    test::SocatPair other, back;
    ASSERT_TRUE(other.Start());
    ASSERT_TRUE(back.Start());
    adapters.Plug("ttyUSB1", back.ReaderPath());
    adapters.Plug("ttyUSB2", other.ReaderPath());
    test::PumpFor(1500ms);
    EXPECT_EQ(reader.Status(), TStatiDispo::sdTimeout);
    EXPECT_EQ(reader.PortInUse(), adapters.dev + "/ttyUSB0");

    // The other one goes away: the one new adapter left is the reader.
    adapters.Unplug("ttyUSB2");
    ASSERT_TRUE(test::PumpUntil([&] { return reader.Status() == TStatiDispo::sdAttivo; }));
    EXPECT_EQ(reader.PortInUse(), adapters.dev + "/ttyUSB1");
    EXPECT_EQ(reader.COM(), adapters.dev + "/ttyUSB1"); // kept across a restart of the reader
    std::vector<std::string> logs;
    TSGetLogs(logs);
    const std::string change = "Lettore banda magnetica: la porta " + adapters.dev +
                               "/ttyUSB0 non c'\xE8 pi\xF9, uso "
                               "la nuova porta " +
                               adapters.dev + "/ttyUSB1";
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [&](const std::string& l) { return l.find(change) != std::string::npos; }),
              1)
        << ::testing::PrintToString(logs);
    std::string got;
    handlers.OnReadedBadge = [&](const std::string& t) { got = t; };
    reader.SetEvents(handlers);
    ASSERT_TRUE(back.Send("%DOPO?;2?\r\n"));
    ASSERT_TRUE(test::PumpUntil([&] { return !got.empty(); }));
    EXPECT_EQ(got, "DOPO" + CR + "2");
    DestroyProgramLog();
}
