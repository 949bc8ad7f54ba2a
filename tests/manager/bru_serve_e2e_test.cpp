// varlisk3-cli serve as a kiosk runs it: the magnetic reader on a socat pty,
// and the file, TCP and UDP outputs going to a real folder and to real
// receivers of the test on 127.0.0.1.

#include "badge/BadgeTestSupport.h"
#include "badge/SwipeStreams.h"
#include "manager/Config.h"
#include "manager/ConfigFiles.h"
#include "outputs/NetTestSupport.h"
#include "support/ServeFixture.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <thread>

using namespace varlisk;
using namespace varlisk::test;
using namespace std::chrono_literals;

namespace {

const std::string kValidSwipe = "\x02%RSSMRA80A01H501UROSSI  MARIO?;80380001015678901238?\x03";
const std::string kOtherSwipe = "%BNCLRA85M41F205XBIANCHI LAURA?;80380001015678901238?\r\n";
const std::string kUndecodableSwipe = "\x02%RSSMRA80A35H501UROSSI MARIO?;80380001015678901238?\x03";

// What each output must carry for kValidSwipe, byte for byte (0xE0 is
// Windows-1252 "a grave" and must leave unchanged).
const std::string kTcpRossi = "TCP|RSSMRA80A01H501U|ROSSI MARIO|80380001015678901238|Citt\xE0\r\n";
const std::string kUdpRossi = "UDP|RSSMRA80A01H501U|01/01/1980|perch\xE9";
const std::string kFileRossi = "FILE;RSSMRA80A01H501U;ROSSI;MARIO;\xB0\r\n";
const std::string kTcpBianchi = "TCP|BNCLRA85M41F205X|BIANCHI LAURA|80380001015678901238|Citt\xE0\r\n";

// Bytes the process has read from files, pipes and terminals so far.
uint64_t BytesRead(qint64 pid) {
    const std::string io = ReadFile("/proc/" + std::to_string(pid) + "/io");
    const size_t p = io.find("rchar: ");
    return p == std::string::npos ? 0 : std::stoull(io.substr(p + 7));
}

class ServeE2E : public ServeOnPtyTest {
protected:
    void SetUp() override {
        ServeOnPtyTest::SetUp();
        if (HasFatalFailure())
            return;
        cfg.usebru = true;
        cfg.selectedcom = socat.ReaderPath();
        cfg.httpServer = false;
        cfg.sendtcp = true;
        cfg.tcpip = " 127.0.0.1 ";
        cfg.tcpport = LocalPort(tcp.get());
        cfg.sendudp = true;
        cfg.udpip = "127.0.0.1";
        cfg.udpport = LocalPort(udp.get());
        cfg.filename = "{CODFISCALE}.txt";
        cfg.memototcp = "TCP|{CODFISCALE}|{COGNOME} {NOME}|{NUMTESSERA}|Citt\xE0{13}{10}";
        cfg.memotoudp = "UDP|{CODFISCALE}|{GG/MM/AAAA}|perch\xE9";
        cfg.memotofile = "FILE;{CODFISCALE};{COGNOME};\r\n{NOME};\xB0{13}{10}";
    }
    std::string FileOf(const std::string& code) { return outDir + "/" + code + ".txt"; }

    Fd tcp = ListenTcp();
    Fd udp = UdpReceiver();
};

} // namespace

TEST_F(ServeE2E, oneSwipeReachesTheFileTcpAndUdpReceiversWithExactBytes) {
    // Settings copied from a desk may have typing on; serve has no window to
    // type into and says so once, while the other outputs go on.
    cfg.sendemutas = true;
    StartServe();
    ASSERT_TRUE(socat.Send(kValidSwipe));

    EXPECT_EQ(ReceiveOne(tcp.get()).value_or("<nessuna connessione>"), kTcpRossi);
    EXPECT_EQ(ReceiveDatagram(udp.get()).value_or("<nessun datagramma>"), kUdpRossi);
    EXPECT_EQ(WaitForFile(FileOf("RSSMRA80A01H501U"), kFileRossi), kFileRossi);
    // Replace mode leaves no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(outDir), {}), 1);

    StopServe();
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "Tessera letta (MAGNETIC)"), 1u) << log;
    EXPECT_EQ(CountOf(log, "Emulazione tastiera non disponibile in questa modalit\xC3\xA0"), 1u) << log;
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
}

TEST_F(ServeE2E, swipeWhoseFiscalCodeCannotBeDecodedDeliversNothing) {
    cfg.appendtofile = true;
    StartServe();
    const uint64_t before = BytesRead(serve.processId());
    ASSERT_TRUE(socat.Send(kUndecodableSwipe));
    // Two swipes in one read of the port are not two reads, so let serve take
    // this one in before the next (a person swipes again seconds later).
    ASSERT_TRUE(WaitFor([&] { return BytesRead(serve.processId()) >= before + kUndecodableSwipe.size(); }));
    // The good card is then the first thing any receiver sees, and the
    // appended file holds that one record only.
    ASSERT_TRUE(socat.Send(kValidSwipe));
    EXPECT_EQ(ReceiveOne(tcp.get()).value_or("<nessuna connessione>"), kTcpRossi);
    EXPECT_EQ(ReceiveDatagram(udp.get()).value_or("<nessun datagramma>"), kUdpRossi);
    EXPECT_EQ(WaitForFile(FileOf("RSSMRA80A01H501U"), kFileRossi), kFileRossi);
    EXPECT_FALSE(Readable(tcp.get(), 0));
    EXPECT_FALSE(Readable(udp.get(), 0));

    StopServe();
    EXPECT_EQ(CountOf(Log(), "Tessera letta"), 1u) << Log();
    // A service has no speaker: the log says what happened to the swipe.
    EXPECT_EQ(CountOf(Log(), "Lettura magnetica non consegnata: il codice fiscale non si pu\xC3\xB2 decodificare "
                             "(risultato -2)"),
              1u)
        << Log();
}

TEST_F(ServeE2E, readerPortVanishingIsLoggedAndSwipesWorkAgainWhenItComesBack) {
    StartServe();
    ASSERT_TRUE(socat.Send(kValidSwipe));
    ASSERT_EQ(ReceiveOne(tcp.get()).value_or("<nessuna connessione>"), kTcpRossi);
    ASSERT_EQ(ReceiveDatagram(udp.get()).value_or("<nessun datagramma>"), kUdpRossi);

    socat.Stop();
    ASSERT_TRUE(WaitFor([&] { return Log().find("READER ERROR 0 ComWin32: ") != std::string::npos; })) << Log();
    EXPECT_EQ(serve.state(), QProcess::Running);

    ASSERT_TRUE(socat.Start());
    ASSERT_TRUE(WaitFor([&] { return HoldsOpen(serve.processId(), socat.ReaderPath()); })) << Log();
    // When the port comes back the manager restarts the reader, closing and
    // reopening it once; a swipe that lands in that instant is lost (a person
    // would swipe again), so the test swipes again until one goes through.
    std::optional<std::string> received;
    for (int attempt = 0; attempt < 5 && !received; ++attempt) {
        ASSERT_TRUE(socat.Send(kOtherSwipe));
        received = ReceiveOne(tcp.get(), 3000);
    }
    EXPECT_EQ(received.value_or("<nessuna connessione>"), kTcpBianchi);
    ASSERT_TRUE(Readable(udp.get(), 15000));
    EXPECT_EQ(ReceiveDatagram(udp.get()).value_or(""), "UDP|BNCLRA85M41F205X|01/08/1985|perch\xE9");

    StopServe();
    const std::string log = Log();
    EXPECT_GE(CountOf(log, "Tessera letta (MAGNETIC)"), 2u) << log;
}

// Twenty pairs of swipes, each pair in one write as a buffering adapter
// hands them over, with both cores busy: the appended file and the TCP
// receiver get every read in the order swiped.
TEST_F(ServeE2E, pairsOfSwipesInOneWriteReachTheOutputsInTheirOrder) {
    cfg.sendudp = false;
    cfg.filename = "letture.txt";
    cfg.appendtofile = true;
    cfg.memotofile = "{NUMTESSERA};";
    cfg.memototcp = "{NUMTESSERA}";
    StartServe();
    std::string expectedFile;
    std::vector<std::string> expectedTcp, receivedTcp;
    {
        BusyCores busy;
        for (int pair = 0; pair < 20; ++pair) {
            const std::string a = "803800010" + std::to_string(10000000000LL + 2 * pair);
            const std::string b = "803800010" + std::to_string(10000000001LL + 2 * pair);
            const TSwipe x = MakeSwipe("RSSMRA80A01H501UROSSI  MARIO", a, TFraming::Stx);
            const TSwipe y = MakeSwipe("BNCLRA85M41F205XBIANCHI LAURA", b, TFraming::CrLf, ';');
            ASSERT_TRUE(socat.Send(x.bytes + y.bytes));
            expectedFile += a + ";" + b + ";";
            expectedTcp.insert(expectedTcp.end(), {a, b});
            std::this_thread::sleep_for(150ms);
        }
        while (receivedTcp.size() < expectedTcp.size()) {
            const auto one = ReceiveOne(tcp.get());
            if (!one)
                break;
            receivedTcp.push_back(*one);
        }
    }
    EXPECT_EQ(receivedTcp, expectedTcp);
    EXPECT_EQ(WaitForFile(outDir + "/letture.txt", expectedFile), expectedFile);
    StopServe();
    // Forty reads, and the log (the journal's) names none of the people.
    EXPECT_EQ(CountOf(Log(), "Tessera letta (MAGNETIC)"), expectedTcp.size()) << Log();
    for (const char* personal : {"RSSMRA80A01H501U", "ROSSI", "MARIO", "BNCLRA85M41F205X", "BIANCHI", "LAURA"})
        EXPECT_EQ(Log().find(personal), std::string::npos) << personal << " in\n" << Log();
}

// With the usual limit of 1,024 open files, 1,100 idle connections to the
// card server must not leave the outputs without descriptors.
TEST_F(ServeE2E, idleConnectionsToTheCardServerLeaveDescriptorsForTheOutputs) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max < 2400)
        GTEST_SKIP() << "this test needs 2,400 descriptors of its own";
    const rlim_t before = own.rlim_cur;
    own.rlim_cur = 2400;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    {
        Fd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a = Loopback(0);
        ::bind(probe.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        cfg.httpport = LocalPort(probe.get());
    }
    cfg.httpServer = true;
    StartServe({"prlimit", "--nofile=1024"});
    std::vector<Fd> idle;
    ASSERT_TRUE(WaitFor([&] {
        try {
            idle.push_back(ConnectTcp(cfg.httpport));
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }));
    // Both loopback listeners, as browsers and local programs reach them.
    for (int i = 1; i < 1100; ++i) {
        if (i % 2 == 0) {
            idle.push_back(ConnectTcp(cfg.httpport));
            continue;
        }
        Fd s(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(cfg.httpport);
        a.sin6_addr = in6addr_loopback;
        if (::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            s = ConnectTcp(cfg.httpport); // no IPv6 loopback here
        idle.push_back(std::move(s));
    }
    std::this_thread::sleep_for(500ms); // the server takes them in
    ASSERT_TRUE(socat.Send(kValidSwipe));
    EXPECT_EQ(ReceiveOne(tcp.get()).value_or("<nessuna connessione>"), kTcpRossi);
    EXPECT_EQ(ReceiveDatagram(udp.get()).value_or("<nessun datagramma>"), kUdpRossi);
    EXPECT_EQ(WaitForFile(FileOf("RSSMRA80A01H501U"), kFileRossi), kFileRossi);
    idle.clear();
    StopServe();
    EXPECT_EQ(Log().find("ERROR"), std::string::npos) << Log();
    own.rlim_cur = before;
    ::setrlimit(RLIMIT_NOFILE, &own);
}

// The stream of a real line through the service: the table of framings,
// noise and check characters, then random swipes, all paced at 9600 baud and
// split at random. Each swipe is appended once to the file, in the order
// swiped, and logged once without a word of its record: the log goes to
// the journal.
TEST_F(ServeE2E, swipesPacedLikeARealLineAreEachDeliveredOnceInOrder) {
    const uint32_t seed = TestSeed();
    SCOPED_TRACE("VK_SEED=" + std::to_string(seed));
    cfg.sendtcp = false;
    cfg.sendudp = false;
    cfg.filename = "letture.txt";
    cfg.appendtofile = true;
    cfg.memotofile = "{CODFISCALE}|{COGNOME}|{NOME}|{NUMTESSERA};";
    StartServe();

    std::mt19937 rng(seed);
    std::vector<PacedSender::Item> items;
    std::vector<TSwipe> swipes;
    int number = 0;
    auto add = [&](const std::string& t1, TFraming f, char check, const std::string& noise, int pauseMs) {
        const std::string t2 = "803800010" + std::to_string(10000000000LL + number++);
        TSwipe s = MakeSwipe(t1, t2, f, check);
        if (!noise.empty())
            items.push_back({noise, std::chrono::milliseconds(pauseMs)});
        items.push_back({s.bytes, std::chrono::milliseconds(std::uniform_int_distribution<int>(120, 250)(rng))});
        swipes.push_back(s);
    };
    const std::string rossi = "RSSMRA80A01H501UROSSI  MARIO", bianchi = "BNCLRA85M41F205XBIANCHI LAURA";
    add(rossi, TFraming::Stx, 0, "", 0);
    add(bianchi, TFraming::CrLf, ';', "%", 0);
    add(rossi, TFraming::CrOnly, '+', "\x02%RSS", 600);
    add(bianchi, TFraming::Stx, '%', ";9", 0);
    add(rossi, TFraming::CrLf, '%', "+", 600);
    for (int i = 0; i < 30; ++i) {
        const TSwipe r = RandomSwipe(rng);
        const auto framing = r.kind == "stx" ? TFraming::Stx : r.kind == "crlf" ? TFraming::CrLf : TFraming::CrOnly;
        std::string noise;
        int pauseMs = 0;
        if (std::uniform_int_distribution<int>(0, 5)(rng) == 0)
            noise = RandomNoise(rng, framing == TFraming::Stx, pauseMs);
        add(r.text.substr(0, r.text.find('\r')), framing, "\0%;+"[std::uniform_int_distribution<int>(0, 3)(rng)], noise,
            pauseMs);
    }
    // Two frames in one write, as a buffering adapter hands them over.
    const TSwipe x = MakeSwipe(rossi, "80380001099999999991", TFraming::Stx);
    const TSwipe y = MakeSwipe(bianchi, "80380001099999999992", TFraming::CrLf, ';');
    items.push_back({x.bytes + y.bytes, 200ms, true});
    swipes.push_back(x);
    swipes.push_back(y);

    {
        PacedSender sender(socat.DeviceFd(), seed, items);
        ASSERT_TRUE(WaitFor([&] { return sender.Done(); }, 120s));
        ASSERT_TRUE(sender.Ok());
    }
    ASSERT_TRUE(WaitFor([&] { return CountOf(Log(), "Tessera letta (MAGNETIC)") >= swipes.size(); }, 20s)) << Log();
    std::string expectedFile;
    std::vector<std::string> personal;
    for (const TSwipe& s : swipes) {
        const std::string t1 = s.text.substr(0, s.text.find('\r'));
        const std::string t2 = s.text.substr(s.text.find('\r') + 1);
        const std::string surname = t1.substr(16, t1.find(' ', 16) - 16);
        std::string name = t1.substr(t1.find_last_of(' ') + 1);
        expectedFile += t1.substr(0, 16) + "|" + surname + "|" + name + "|" + t2 + ";";
        personal.insert(personal.end(), {t1.substr(0, 16), surname, name});
    }
    EXPECT_EQ(WaitForFile(outDir + "/letture.txt", expectedFile), expectedFile);
    StopServe();
    EXPECT_EQ(CountOf(Log(), "Tessera letta (MAGNETIC)"), swipes.size()) << Log();
    for (const std::string& word : personal) {
        if (word.size() > 2) {
            EXPECT_EQ(Log().find(word), std::string::npos) << word << " in\n" << Log();
        }
    }
    EXPECT_EQ(Log().find("non consegnata"), std::string::npos) << Log();
}
