// The manager with the real magnetic reader on a socat pty: what a swipe
// becomes at the outputs, what an unreadable fiscal code does, and how the
// manager rides out the reader's port vanishing and coming back.

#include "manager/Manager.h"

#include "Fakes.h"
#include "badge/BRU53.h"
#include "badge/BadgeTestSupport.h"
#include "badge/SerialDiscovery.h"
#include "badge/SwipeStreams.h"
#include "card/PlaceTables.h"
#include "support/ManagerReaders.h"
#include "support/TestSupport.h"
#include "system/ApplicationException.h"

#include <QTemporaryDir>
#include <algorithm>
#include <gtest/gtest.h>

using namespace varlisk;
using namespace std::chrono_literals;

namespace {

// The good card used throughout: a track-one text after %, then the card number after ;, framed by
// STX and ETX.
const std::string kValidSwipe = "\x02%RSSMRA80A01H501UROSSI  MARIO?;80380001015678901238?\x03";

// The real reader, with its events observed on their way to the manager: the
// test learns when the manager has finished handling a restore (and so has
// reopened the port) without guessing at timings.
class ObservedBRU53 : public TBRU53BadgeReader {
public:
    // The journal is not owned. It belongs to the fixture, which resets the manager, and with it
    // this reader, before the journal goes away.
    explicit ObservedBRU53(std::vector<std::string>* journal) : fJournal(journal) {}
    void SetEvents(Events e) override {
        auto read = std::move(e.OnReadedBadge);
        // Each track text is written to the journal before the manager handles it; Tracks() later
        // collects exactly these "tracks " entries.
        e.OnReadedBadge = [this, read](const std::string& t) {
            fJournal->push_back("tracks " + t);
            if (read)
                read(t);
        };
        auto restore = std::move(e.OnRestore);
        // "restore" is written only after the manager's handler returns. Finding it in the journal
        // means the manager has finished the restore and reopened the port.
        e.OnRestore = [this, restore] {
            if (restore)
                restore();
            fJournal->push_back("restore");
        };
        TBRU53BadgeReader::SetEvents(std::move(e));
    }

private:
    std::vector<std::string>* fJournal;
};

class ManagerPty : public ::testing::Test {
protected:
    void SetUp() override {
        test::EnsureApp();
        LoadShippedPlaceTables();
        // Installed before Start, so exceptions raised while the manager starts also land in the
        // journal.
        SetApplicationExceptionHandler(
            [this](const std::exception& e) { journal.push_back(std::string("exception ") + e.what()); });
        // The pty pair must exist before Start, because the manager opens the reader on
        // cfg.selectedcom during Start.
        ASSERT_TRUE(socat.Start());

        TCollaborators c;
        // A factory, so every reader the manager creates is observed.
        c.badgeReader = [this] {
            auto r = std::make_unique<ObservedBRU53>(&journal);
            // Never let the reader wander onto a real port of this machine.
            r->SetPreferredPortSource([] { return std::string(); });
            return r;
        };
        // Real discovery over an empty sysfs tree: the pty counts as present
        // because it is a character device, and no machine port is preferred.
        c.serialDiscovery = std::make_shared<TSysfsSerialDiscovery>(emptySysfs.path().toStdString());
        // The same fake the tests inspect; it records the text and target of each job and writes
        // nothing anywhere.
        c.outputs = outputs;
        c.beep = [this] { ++beeps; };
        m = std::make_unique<TTSManager>(std::move(c));
        m->OnCardReaded = [this](TTSManager&, const TCardValues& v) {
            delivered.push_back(v);
            // The journal line is keyed "CODIFSCALE", the same key the tests read values with.
            journal.push_back("read " + v.Value("CODIFSCALE"));
        };
        m->OnDispoError = [this](TTSManager&, int dispo, const std::string& e) {
            journal.push_back("dispoerror " + std::to_string(dispo) + " " + e);
        };
        m->OnException = [this](const std::exception& e) { journal.push_back(std::string("exception ") + e.what()); };

        // {13}{10} become CR LF, as the first test's expected TCP text ending in "\r\n" shows.
        m->SetOutputTemplate(TOutputKind::Tcp, {"T|{CODFISCALE}|{COGNOME} {NOME}|{NUMTESSERA}|Citt\xE0{13}{10}"});
        m->SetOutputTemplate(TOutputKind::Udp, {"U|{CODFISCALE}|{GG/MM/AAAA}"});
        m->SetOutputTemplate(TOutputKind::File, {"F|{COGNOME}|{COMUNE}"});
        TTSCfg& cfg = m->Cfg;
        cfg.usebru = true;
        cfg.selectedcom = socat.ReaderPath();
        cfg.usesmartcard = false;
        cfg.sendemutas = false;
        cfg.klowercase = false;
        cfg.sendtcp = true;
        cfg.tcpport = 9001;
        cfg.sendudp = true;
        cfg.udpport = 9002;
        cfg.savefile = true;
        // Never created: FakeOutputs only records this path in the file job's text.
        cfg.filefolder = "/srv/letture";
        cfg.filename = "{CODFISCALE}.txt";
        m->Start();
        // The manager must have put the magnetic device on the pty path. Tests swipe only after
        // its state is OK.
        ASSERT_EQ(test::MagneticDevice(*m)->COM(), socat.ReaderPath());
        ASSERT_TRUE(test::PumpUntil([&] { return test::MagneticReaderStateOk(*m); }));
    }
    void TearDown() override {
        // The manager goes first, so anything it raises while shutting down still reaches the
        // journal through the handler.
        m.reset();
        SetApplicationExceptionHandler(nullptr);
    }

    // Writes the bytes and waits until the manager has delivered one more read.
    bool SwipeDelivered(const std::string& bytes) {
        const size_t before = delivered.size();
        // A failed write returns false at once, without pumping events.
        return socat.Send(bytes) && test::PumpUntil([&] { return delivered.size() > before; });
    }
    // The track texts that reached the manager, in order.
    std::vector<std::string> Tracks() const {
        std::vector<std::string> t;
        for (const auto& s : journal)
            if (s.rfind("tracks ", 0) == 0)
                t.push_back(s.substr(7));
        return t;
    }
    // Paces the items into the reader's line while the manager runs, until
    // the writer is done, `reads` track texts have arrived and the line has
    // been quiet long enough for anything more to show.
    std::vector<std::string> Run(std::vector<test::PacedSender::Item> items, size_t reads, uint32_t seed) {
        // Clearing the journal limits Tracks() to this run, but it also drops earlier error and
        // restore entries.
        journal.clear();
        test::PacedSender sender(socat.DeviceFd(), seed, std::move(items));
        EXPECT_TRUE(test::PumpUntil([&] { return sender.Done() && Tracks().size() >= reads; }, 60s));
        // Pumping 200 ms more lets any extra or duplicated read arrive, so the equality check on
        // the returned tracks can catch it.
        test::PumpFor(200ms);
        EXPECT_TRUE(sender.Ok());
        return Tracks();
    }
    size_t Count(const std::string& prefix) const {
        return static_cast<size_t>(std::count_if(journal.begin(), journal.end(),
                                                 [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
    }

    QTemporaryDir emptySysfs;
    test::SocatPair socat;
    std::shared_ptr<test::FakeOutputs> outputs = std::make_shared<test::FakeOutputs>();
    int beeps = 0;
    std::vector<TCardValues> delivered;
    std::vector<std::string> journal;
    std::unique_ptr<TTSManager> m;
};

} // namespace

TEST_F(ManagerPty, swipeWithAValidFiscalCodeReachesTheOutputsInOrder) {
    ASSERT_TRUE(SwipeDelivered(kValidSwipe));
    const TCardValues& r = delivered.back();
    EXPECT_EQ(r.Value("CODIFSCALE"), "RSSMRA80A01H501U");
    EXPECT_EQ(r.Value("COGNOME"), "ROSSI");
    EXPECT_EQ(r.Value("NOME"), "MARIO");
    EXPECT_EQ(r.Value("NUMTESSERA"), "80380001015678901238");
    EXPECT_FALSE(r.Value("DATAORALETTURA").empty());
    // Every good read goes to UDP, then TCP, then the file.
    EXPECT_EQ(outputs->order, (std::vector<std::string>{"udp", "tcp", "file"}));
    EXPECT_EQ(outputs->texts, (std::vector<std::string>{
                                  "127.0.0.1:9002|U|RSSMRA80A01H501U|01/01/1980",
                                  "127.0.0.1:9001|T|RSSMRA80A01H501U|ROSSI MARIO|80380001015678901238|Citt\xE0\r\n",
                                  "/srv/letture/RSSMRA80A01H501U.txt|F|ROSSI|Roma",
                              }));
    EXPECT_EQ(beeps, 0);
    EXPECT_EQ(Count("dispoerror"), 0u);
}

TEST_F(ManagerPty, swipeWhoseFiscalCodeCannotBeDecodedBeepsOnceAndDeliversNothing) {
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"day 35 does not exist", "\x02%RSSMRA80A35H501UROSSI MARIO?;80380001015678901238?\x03"},
        {"no month Z", "%RSSMRA80Z01H501UROSSI MARIO?;80380001015678901238?\r\n"},
        {"code shorter than 16", "\x02%RSSMRA80?;80380001015678901238?\x03"},
        {"card number only", "\x02;80380001015678901238?\x03"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int beepsBefore = beeps;
        ASSERT_TRUE(socat.Send(c.bytes));
        // Waits for the beep before checking that it came exactly once.
        ASSERT_TRUE(test::PumpUntil([&] { return beeps > beepsBefore; }));
        EXPECT_EQ(beeps, beepsBefore + 1);
        // The next good swipe is the first thing any output sees.
        outputs->order.clear();
        outputs->texts.clear();
        const size_t deliveredBefore = delivered.size();
        ASSERT_TRUE(SwipeDelivered(kValidSwipe));
        EXPECT_EQ(delivered.size(), deliveredBefore + 1);
        EXPECT_EQ(outputs->order, (std::vector<std::string>{"udp", "tcp", "file"}));
        // The good swipe adds no beep.
        EXPECT_EQ(beeps, beepsBefore + 1);
    }
    EXPECT_EQ(Count("dispoerror"), 0u);
}

TEST_F(ManagerPty, portVanishingAndComingBackIsAnErrorThenARestoreAndSwipesWorkAgain) {
    ASSERT_TRUE(SwipeDelivered(kValidSwipe));
    journal.clear();

    // Stopping socat removes the pty under the open reader.
    socat.Stop();
    ASSERT_TRUE(test::PumpUntil([&] { return !test::MagneticReaderStateOk(*m); }));
    ASSERT_TRUE(test::PumpUntil([&] { return Count("dispoerror") > 0; }));
    // Since the journal was cleared, the first entry must be the error for device 0 with the
    // "ComWin32: " prefix.
    EXPECT_EQ(journal.front().rfind("dispoerror 0 ComWin32: ", 0), 0u) << journal.front();
    EXPECT_EQ(test::MagneticDevice(*m)->Status(), TStatiDispo::sdTimeout);
    // The smart card readers show as disabled because cfg.usesmartcard is false.
    EXPECT_EQ(m->StatusReadersText(), "MAGNETIC: ERROR\r\nSMARTCARD#1: DISABLED\r\nSMARTCARD#2: DISABLED");

    ASSERT_TRUE(socat.Start());
    ASSERT_TRUE(test::PumpUntil([&] { return Count("restore") > 0; }));
    ASSERT_TRUE(test::PumpUntil([&] { return test::MagneticReaderStateOk(*m); }));
    const auto error =
        std::find_if(journal.begin(), journal.end(), [](auto& s) { return s.rfind("dispoerror", 0) == 0; });
    const auto restore = std::find(journal.begin(), journal.end(), "restore");
    // The error must come before the restore in the journal.
    EXPECT_LT(error, restore);
    // Compares 13 characters: "MAGNETIC: OK" is 12, plus the CR that ends the line.
    EXPECT_EQ(m->StatusReadersText().substr(0, 13), "MAGNETIC: OK\r");

    const size_t before = delivered.size();
    ASSERT_TRUE(SwipeDelivered(kValidSwipe));
    // A CR LF-framed swipe without STX, to show the reopened reader takes both framings.
    ASSERT_TRUE(SwipeDelivered("%BNCLRA85M41F205XBIANCHI LAURA?;80380001015678901238?\r\n"));
    EXPECT_EQ(delivered.size(), before + 2);
    EXPECT_EQ(delivered.back().Value("COGNOME"), "BIANCHI");
    // No exception may be raised across the whole vanish-and-return cycle.
    EXPECT_EQ(Count("exception"), 0u) << ::testing::PrintToString(journal);
}

namespace {
using test::TFraming;
using Item = test::PacedSender::Item;
// Each card has its own track-two number, so a swap or repeat shows in the compared track texts.
const std::string kT1a = "RSSMRA80A01H501UROSSI  MARIO", kT2a = "80380001015678901238";
const std::string kT1b = "BNCLRA85M41F205XBIANCHI LAURA", kT2b = "80380001015678901246";
const std::string kT1c = "VRDGPP70C15L219KVERDI GIUSEPPE", kT2c = "80380001015678901253";
// A, B and C frame their card in the given framing, with an optional check character.
test::TSwipe A(TFraming f, char check = 0) {
    return test::MakeSwipe(kT1a, kT2a, f, check);
}
test::TSwipe B(TFraming f, char check = 0) {
    return test::MakeSwipe(kT1b, kT2b, f, check);
}
test::TSwipe C(TFraming f, char check = 0) {
    return test::MakeSwipe(kT1c, kT2c, f, check);
}
// 150 ms is the default pause for each swipe.
Item Paced(const test::TSwipe& s, int pauseMs = 150) {
    return {s.bytes, std::chrono::milliseconds(pauseMs)};
}
} // namespace

// The cases a real line produces, each paced like a 9600-baud reader and
// split at random places: every swipe reaches the manager once, whole, in order.
TEST_F(ManagerPty, swipesArrivingLikeOnARealLineReachTheManagerOnceWholeAndInOrder) {
    const uint32_t seed = test::TestSeed();
    SCOPED_TRACE("VK_SEED=" + std::to_string(seed));
    // The form a delivered swipe takes at OnReadedBadge: track one, a CR, then track two.
    const std::string a = kT1a + "\r" + kT2a, b = kT1b + "\r" + kT2b, c = kT1c + "\r" + kT2c;
    struct Case {
        const char* what;
        std::vector<Item> items;
        std::vector<std::string> tracks;
    };
    const Case cases[] = {
        {"two STX frames in one write", {{A(TFraming::Stx).bytes + B(TFraming::Stx).bytes, 150ms, true}}, {a, b}},
        {"three frames of every kind in one write",
         {{A(TFraming::CrLf).bytes + B(TFraming::Stx).bytes + C(TFraming::CrLf).bytes, 150ms, true}},
         {a, b, c}},
        {"frames with and without STX, paced",
         {Paced(A(TFraming::Stx)), Paced(B(TFraming::CrLf)), Paced(C(TFraming::CrOnly))},
         {a, b, c}},
        {"split right after the inner CR",
         {{"%" + kT1a + "?\r", 0ms, true},
          {";" + kT2a + "?\r\n", 150ms, true},
          {"\x02%" + kT1b + "?\r", 0ms, true},
          {"\n;" + kT2b + "?\x03", 150ms, true},
          {"%" + kT1c + "?\r", 0ms, true},
          {";" + kT2c + "?\r", 150ms, true}},
         {a, b, c}},
        {"stray sentinels and aborted frames before a good swipe",
         {{"%", 0ms},
          Paced(A(TFraming::CrLf)),
          {";12", 0ms},
          Paced(B(TFraming::CrOnly)),
          {"\x02%VRD", 0ms},
          Paced(C(TFraming::Stx)),
          {"+9", 600ms},
          Paced(A(TFraming::CrOnly))},
         {a, b, c, a}},
        {"check characters equal to the sentinels",
         {Paced(A(TFraming::Stx, '%')), Paced(B(TFraming::CrLf, ';')), Paced(C(TFraming::CrOnly, '+')),
          Paced(A(TFraming::CrOnly, ';')), Paced(B(TFraming::Stx, '+')), Paced(C(TFraming::CrLf, '%'))},
         {a, b, c, a, b, c}},
    };
    // Every case uses the same seed, and Run clears the journal before each case, so each case's
    // tracks are compared on their own.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const size_t before = delivered.size();
        EXPECT_EQ(Run(k.items, k.tracks.size(), seed), k.tracks);
        EXPECT_EQ(delivered.size(), before + k.tracks.size());
    }
    // No swipe in any case may be taken for an undecodable card.
    EXPECT_EQ(beeps, 0);
    EXPECT_EQ(Count("exception"), 0u) << ::testing::PrintToString(journal);
}

// Random swipes in random framings with line noise, paced and split at random.
TEST_F(ManagerPty, randomSwipesSplitAtRandomAreEachDeliveredOnceInOrder) {
    const uint32_t seed = test::TestSeed();
    SCOPED_TRACE("VK_SEED=" + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<Item> items;
    std::vector<std::string> expected;
    for (int i = 0; i < 60; ++i) {
        const test::TSwipe swipe = test::RandomSwipe(rng);
        // Noise comes before about one swipe in six: the draw over 0 to 5 hits 0.
        if (std::uniform_int_distribution<int>(0, 5)(rng) == 0) {
            int pauseMs = 0;
            // RandomNoise is told whether the swipe that follows uses STX framing, and it sets the
            // pause to use after the noise.
            const std::string noise = test::RandomNoise(rng, swipe.kind == "stx", pauseMs);
            items.push_back({noise, std::chrono::milliseconds(pauseMs)});
        }
        // Each swipe is followed by a random pause of 120 to 250 ms.
        items.push_back(Paced(swipe, std::uniform_int_distribution<int>(120, 250)(rng)));
        expected.push_back(swipe.text);
    }
    const size_t before = delivered.size();
    // The expected texts are the swipes' own text, in the order generated; noise must add nothing.
    EXPECT_EQ(Run(items, expected.size(), seed), expected);
    EXPECT_EQ(delivered.size(), before + expected.size());
    EXPECT_EQ(beeps, 0);
}
