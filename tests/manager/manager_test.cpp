/*
 * Exercises the card-reading manager end to end through fakes. A Harness builds a TTSManager from
 * TCollaborators whose factories hand back a fake smart-card reader, badge reader and HTTP server,
 * next to shared fake outputs, keyboard and serial discovery, and records every delivered read,
 * its device name, each exception and each reader-state event. Tests cause reads by placing
 * FakeCard entries in the shared FakeSmartCardWorld and calling TimerCns, by InjectSwipe, or
 * through a further reader's host callbacks. Harness::now feeds the manager's tick source, so
 * timing rules are driven by hand. Tests that compare log lines open the program log before their
 * Harness and close it afterwards.
 */
#include "manager/Manager.h"
#include "manager/ReaderSource.h"

#include "Fakes.h"
#include "barcode/BarcodeSource.h"
#include "card/CardFixtures.h"
#include "support/ManagerReaders.h"
#include "support/TestSupport.h"
#include "system/Log.h"
#include "system/OSInterface.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace varlisk;
using namespace varlisk::test;

namespace {

// Builds a fake card whose personal data file always holds the same identity. Only the ATR and
// serial vary, so tests can tell insertions apart, and an empty serial exercises the no-serial
// path.
FakeCard RossiCard(const std::string& atr, const std::string& serial) {
    FakeCard c;
    c.atr = atr;
    c.serial = serial;
    c.personal.SetValue("CODICE_FISCALE", "RSSMRA80A01H501U");
    c.personal.SetValue("COGNOME", "ROSSI");
    c.personal.SetValue("NOME", "MARIO");
    c.personal.SetValue("SESSO", "M");
    c.personal.SetValue("DATA_NASCITA", "01011980");
    c.personal.SetValue("ENTE_EMETTITORE", "0120");
    return c;
}

// OS interface whose focus answer is set by the test. Message boxes and notices land in separate
// vectors, so tests can require that a problem reaches the user only as a notice, which does not
// hold up later reads.
class FocusOS : public THeadlessOSInterface {
public:
    // Returned by AmIFocused. Tests set it to true to stand for the program's own window being in
    // front, which is when keyboard emulation is refused.
    bool focused = false;
    std::vector<std::string> shown;   // message boxes, which wait for their OK
    std::vector<std::string> notices; // balloons and the status bar
    FocusOS() {
        // Every notice the OS layer emits is captured here instead of being shown.
        SetNoticeReceiver([this](const std::string& m) { notices.push_back(m); });
    }
    bool AmIFocused() override { return focused; }
    void MyShowMessage(const std::string& m) override { shown.push_back(m); }
};

// Owns one manager wired to fakes, plus the records the tests inspect. m is declared last and
// reset first in the destructor, so no manager callback can write into a vector that is already
// gone.
struct Harness {
    // Shared with every FakeSmartCardReader the factory makes. Cards put in world->cards are
    // therefore seen by whatever readers the manager builds on each Start.
    std::shared_ptr<FakeSmartCardWorld> world = std::make_shared<FakeSmartCardWorld>();
    std::shared_ptr<FakeOutputs> outputs = std::make_shared<FakeOutputs>();
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
    std::shared_ptr<FakeDiscovery> discovery = std::make_shared<FakeDiscovery>();
    // Non-owning pointers filled in by the factory lambdas when the manager asks for its server
    // and badge reader. The manager holds the unique_ptrs, so these point at its current
    // instances.
    FakeHttpServer* http = nullptr;
    FakeBadgeReader* badge = nullptr;
    int beeps = 0;
    // The value the manager's tick source returns. Tests add milliseconds to it by hand to land
    // inside or past a time limit.
    uint64_t now = 1000000;
    // Holds the CODIFSCALE value of each read passed to OnCardReaded, one entry per delivery, in
    // order.
    std::vector<std::string> delivered; // DATAORALETTURA-stamped reads, by fiscal code
    std::vector<std::string> devices;   // the device of each, as logs name it
    std::vector<std::string> errors;    // exceptions that reached the handler
    std::vector<std::string> dispoEvents;
    FocusOS os;
    std::unique_ptr<TTSManager> m;

    // moreReaders carries factories for reader kinds beyond the built-in ones and is passed to the
    // manager unchanged. The OS interface is installed before the manager is built.
    explicit Harness(std::vector<ReaderSourceFactory> moreReaders = {}) {
        SetOSInterface(&os);
        TCollaborators c;
        c.moreReaders = std::move(moreReaders);
        // The world is captured through a copied shared_ptr, not through this, so each reader the
        // factory makes keeps the world alive by itself.
        auto w = world;
        c.smartCardReaders = [w](int n) { return std::make_unique<FakeSmartCardReader>(n, w); };
        c.badgeReader = [this] {
            auto b = std::make_unique<FakeBadgeReader>();
            badge = b.get();
            return b;
        };
        c.httpServer = [this] {
            auto h = std::make_unique<FakeHttpServer>();
            http = h.get();
            return h;
        };
        c.outputs = outputs;
        c.keyboard = keyboard;
        c.serialDiscovery = discovery;
        c.beep = [this] { ++beeps; };
        // The http->order assignment below dereferences http. That works only if the manager calls
        // the httpServer factory inside its constructor; otherwise http would still be null.
        m = std::make_unique<TTSManager>(std::move(c));
        m->SetTickSourceForTests([this] { return now; });
        // The server and the keyboard get the outputs' own order vector, so all deliveries merge
        // into one sequence and tests can check where "http" and "keyboard" fall among "udp",
        // "tcp" and "file".
        http->order = &outputs->order;
        keyboard->order = &outputs->order;
        // Runs once for each delivered read. Pushing "event" into the shared order is what lets
        // tests place the event between the file write and the typing. The device name is taken at
        // that moment.
        m->OnCardReaded = [this](TTSManager& manager, const TCardValues& v) {
            outputs->order.push_back("event");
            delivered.push_back(v.Value("CODIFSCALE"));
            devices.push_back(manager.ReadingDeviceName());
        };
        m->OnException = [this](const std::exception& e) { errors.push_back(e.what()); };
        // Records reader-state changes as "index:ok" or "index:ko" followed by the description,
        // for example "1:ko:ERRORE lettore SMARTCARD#1: ..." for the first smart-card reader.
        m->OnDispoState = [this](TTSManager&, int d, bool ok, const std::string& desc) {
            dispoEvents.push_back(std::to_string(d) + (ok ? ":ok" : ":ko") + ":" + desc);
        };
        // Each text template starts with its own letter (T, U, F, H), so a recorded text shows
        // which template produced it. The keyboard template puts {TAB} between surname and name.
        m->SetOutputTemplate(TOutputKind::Keyboard, {"{COGNOME}{TAB}{NOME}"});
        m->SetOutputTemplate(TOutputKind::Tcp, {"T{CODFISCALE}"});
        m->SetOutputTemplate(TOutputKind::Udp, {"U{CODFISCALE}"});
        m->SetOutputTemplate(TOutputKind::File, {"F{CODFISCALE}"});
        m->SetOutputTemplate(TOutputKind::Http, {"H{CODFISCALE}"});
        // Matches the key under which tests store cards in world->cards, so smart-card reader #1
        // finds them.
        m->Cfg.selectedreader = "Reader A";
    }
    // The manager is destroyed while FocusOS is still installed. Clearing the global first would
    // leave it unset while the manager is torn down.
    ~Harness() {
        m.reset();
        SetOSInterface(nullptr);
    }
    void EnableAllOutputs() {
        m->Cfg.sendudp = m->Cfg.sendtcp = m->Cfg.httpServer = m->Cfg.savefile = m->Cfg.sendemutas = true;
        m->Cfg.udpport = 9000;
        m->Cfg.tcpport = 9001;
        m->Cfg.filefolder = "/tmp/out";
        m->Cfg.filename = "card.txt";
    }
};

} // namespace

// One tick delivers to the outputs in a fixed order: UDP, TCP, HTTP, file, then the read event,
// with keyboard typing last.
TEST(TTSManager, deliversToEveryOutputInTheFixedOrder) {
    Harness h;
    h.EnableAllOutputs();
    h.world->cards["Reader A"] = RossiCard("3B01", "1234567890123");
    h.m->Start();
    h.outputs->order.clear(); // Start wrote the empty data card
    h.m->TimerCns();
    EXPECT_EQ(h.outputs->order, (std::vector<std::string>{"udp", "tcp", "http", "file", "event", "keyboard"}));
    // texts[0] is the UDP send because UDP goes first. The fake records the target before the "|"
    // and the rendered "U" template after it.
    EXPECT_EQ(h.outputs->texts[0], "127.0.0.1:9000|URSSMRA80A01H501U");
    EXPECT_EQ(h.http->dataCard, "HRSSMRA80A01H501U");
    ASSERT_EQ(h.keyboard->typed.size(), 1u);
    // The typed text shows the template's {TAB} kept as a token, with surname and name no longer
    // all in capitals as they were in the card data.
    EXPECT_EQ(h.keyboard->typed[0], "Rossi{TAB}Mario");
}

TEST(TTSManager, aFailingOutputDoesNotStopTheOthers) {
    Harness h;
    h.EnableAllOutputs();
    // The fake fails the output named here. The expected order is the full sequence with only
    // "udp" missing.
    h.outputs->failOn = "udp";
    h.world->cards["Reader A"] = RossiCard("3B01", "1234567890123");
    h.m->Start();
    h.outputs->order.clear();
    h.m->TimerCns();
    EXPECT_EQ(h.outputs->order, (std::vector<std::string>{"tcp", "http", "file", "event", "keyboard"}));
    // Told as a notice naming the output; a message box would hold up the reads behind it.
    EXPECT_EQ(h.os.notices, (std::vector<std::string>{"Invio UDP: udp failed"}));
    // The failure is reported only as a notice; it never reaches OnException and never opens a
    // message box.
    EXPECT_TRUE(h.errors.empty());
    EXPECT_TRUE(h.os.shown.empty());
}

TEST(TTSManager, eachOutputDeliversOnlyWhenItsOwnSettingIsOn) {
    // A pointer to member lets one loop turn on exactly one of the five bool settings per case.
    struct Case {
        bool TTSCfg::*setting;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {&TTSCfg::sendudp, {"udp", "event"}},         {&TTSCfg::sendtcp, {"tcp", "event"}},
        {&TTSCfg::httpServer, {"http", "event"}},     {&TTSCfg::savefile, {"file", "event"}},
        {&TTSCfg::sendemutas, {"event", "keyboard"}},
    };
    for (const Case& c : cases) {
        // A fresh Harness for each case keeps one case's order, outputs and manager state out of
        // the next.
        Harness h;
        h.EnableAllOutputs();
        h.m->Cfg.sendudp = h.m->Cfg.sendtcp = h.m->Cfg.httpServer = h.m->Cfg.savefile = h.m->Cfg.sendemutas = false;
        // For example, with &TTSCfg::sendemutas only "event" then "keyboard" remain. This shows
        // typing follows the event, while the other four outputs each come before it.
        h.m->Cfg.*c.setting = true;
        h.world->cards["Reader A"] = RossiCard("3B01", "1234567890123");
        h.m->Start();
        h.outputs->order.clear();
        h.m->TimerCns();
        // The first expected entry is streamed with the check, so a failure names its case.
        EXPECT_EQ(h.outputs->order, c.order) << c.order.front();
    }
}

// Three ticks with the same card give one read. The tick after the erase lets the reader see the
// card leave, and only then does the reinserted card count as new, for two reads in all.
TEST(TTSManager, oneReadPerInsertionAndOneMoreAfterReinsertion) {
    Harness h;
    h.world->cards["Reader A"] = RossiCard("3B01", "1234567890123");
    h.m->Start();
    h.m->TimerCns();
    h.m->TimerCns();
    h.m->TimerCns();
    EXPECT_EQ(h.delivered.size(), 1u);
    h.world->cards.erase("Reader A");
    h.m->TimerCns();
    h.world->cards["Reader A"] = RossiCard("3B01", "1234567890123");
    h.m->TimerCns();
    EXPECT_EQ(h.delivered.size(), 2u);
}

// With a card in both readers, the first tick delivers reader #1's card and never touches reader
// #2. The second tick, with nothing new on #1, delivers #2's card.
TEST(TTSManager, secondReaderIsPolledOnlyWhenTheFirstGaveNothing) {
    Harness h;
    h.m->Cfg.selectedreaderNFC = "Reader B";
    h.world->cards["Reader A"] = RossiCard("3B01", "1234567890123");
    auto second = RossiCard("3B02", "9999999999999");
    second.personal.SetValue("CODICE_FISCALE", "BNCLRA85M41F205X");
    h.world->cards["Reader B"] = second;
    h.m->Start();
    h.m->TimerCns();
    ASSERT_EQ(h.delivered, (std::vector<std::string>{"RSSMRA80A01H501U"}));
    // The world logs each call prefixed with the reader number and a colon. No call logged after
    // the first tick may start with "2:".
    for (const auto& call : h.world->calls)
        EXPECT_NE(call.rfind("2:", 0), 0u) << "reader #2 touched in the first tick: " << call;
    h.m->TimerCns();
    EXPECT_EQ(h.delivered, (std::vector<std::string>{"RSSMRA80A01H501U", "BNCLRA85M41F205X"}));
    // Both cards stay in: nothing more. A swipe then names its own device.
    h.m->TimerCns();
    // The swipe is delivered even though both cards stay inserted, and its entry in devices is
    // "MAGNETIC".
    h.m->InjectSwipe("MAGNETIC", "RSSMRA80A01H501UROSSI MARIO\r80380001200000000000");
    EXPECT_EQ(h.delivered.size(), 3u);
    EXPECT_EQ(h.devices, (std::vector<std::string>{"SMARTCARD#1", "SMARTCARD#2", "MAGNETIC"}));
}

// The tick after the erase lets the old reader see the removal. The second Start builds fresh
// readers, whose first tick reads the reinserted card, for two deliveries in total.
TEST(TTSManager, aCardIsReadAgainAfterStartRecreatesTheReaders) {
    Harness h;
    h.world->cards["Reader A"] = RossiCard("3B01", "1234567890123");
    h.m->Start();
    h.m->TimerCns();
    h.world->cards.erase("Reader A");
    h.m->TimerCns();
    h.world->cards["Reader A"] = RossiCard("3B01", "1234567890123");
    h.m->Start();
    h.m->TimerCns();
    EXPECT_EQ(h.delivered.size(), 2u);
}

// While the manager is suspended, a card inserted is not read. Calling Start again resumes
// polling, and the next tick delivers the card.
TEST(TTSManager, suspendedManagerReadsNothingUntilStarted) {
    Harness h;
    h.m->Start();
    h.m->Suspend();
    h.world->cards["Reader A"] = RossiCard("3B01", "1234567890123");
    h.m->TimerCns();
    EXPECT_TRUE(h.delivered.empty());
    EXPECT_TRUE(h.m->Suspended());
    h.m->Start();
    h.m->TimerCns();
    EXPECT_EQ(h.delivered.size(), 1u);
}

// One Harness serves both cases. Each case opens with a read that is always delivered, then sends
// a second swipe "after" ms later. With a limit of 300, 250 is dropped and 301 is delivered. The
// extra 1000 ms at the end of a case puts the next case's first swipe well past the limit.
TEST(TTSManager, minimumTimeBetweenReadsDropsEarlySwipesSilently) {
    Harness h;
    h.m->Cfg.usetimerinterread = true;
    h.m->Cfg.timeinterread = 300;
    h.m->Start();
    const std::string swipe = "RSSMRA80A01H501UROSSI MARIO\r80380001200000000000";
    struct Case {
        uint64_t after;
        bool delivered;
    };
    for (const Case& c : {Case{250, false}, Case{301, true}}) {
        Harness& hh = h;
        hh.delivered.clear();
        hh.m->InjectSwipe("MAGNETIC", swipe); // first read of the pair, always delivered
        ASSERT_EQ(hh.delivered.size(), 1u);
        hh.now += c.after;
        hh.m->InjectSwipe("MAGNETIC", swipe);
        EXPECT_EQ(hh.delivered.size(), c.delivered ? 2u : 1u) << "after " << c.after << " ms";
        // A read dropped for timing is silent: no beep.
        EXPECT_EQ(hh.beeps, 0);
        hh.now += 1000;
    }
}

// The first stripe's code fails to decode (result -2). The second has only 8 characters before the
// carriage return (result -1). Each refusal beeps once and gives its reason through
// OnSwipeNotDelivered.
TEST(TTSManager, undecodableStripeBeepsAndDeliversNothing) {
    Harness h;
    h.m->Start();
    std::vector<std::string> why;
    h.m->OnSwipeNotDelivered = [&](const std::string& w) { why.push_back(w); };
    h.m->InjectSwipe("MAGNETIC", "RSSMRA80Z01H501UROSSI MARIO\r");
    h.m->InjectSwipe("MAGNETIC", "RSSMRA80\r80380001015678901238");
    EXPECT_TRUE(h.delivered.empty());
    EXPECT_EQ(h.beeps, 2);
    EXPECT_EQ(why, (std::vector<std::string>{"il codice fiscale non si pu\xF2 decodificare (risultato -2)",
                                             "il codice fiscale non ha 16 caratteri (risultato -1)"}));
}

TEST(TTSManager, networkTargetsWithoutPortOrAddressStartNoWorker) {
    struct Case {
        std::string ip;
        uint16_t port;
    };
    for (const Case& c : {Case{"127.0.0.1", 0}, Case{"", 9001}, Case{"0.0.0.0", 9001}, Case{"  ", 9001}}) {
        Harness h;
        h.m->Cfg.sendtcp = true;
        // Keyboard emulation is off, so the only expected entry in the order is "event".
        h.m->Cfg.sendemutas = false;
        h.m->Cfg.tcpip = c.ip;
        h.m->Cfg.tcpport = c.port;
        h.m->Start();
        h.m->InjectSwipe("MAGNETIC", "RSSMRA80A01H501UROSSI MARIO\r");
        EXPECT_EQ(h.delivered.size(), 1u);
        EXPECT_TRUE(h.outputs->order == std::vector<std::string>{"event"}) << "ip '" << c.ip << "' port " << c.port;
        EXPECT_TRUE(h.errors.empty());
    }
}

TEST(TTSManager, aReadWhileTheProgramIsInFrontIsNeverTypedAndTheOtherOutputsDeliver) {
    // The window in front when the read arrives, or coming in front while its
    // text is typed (between the two pieces a {WAIT} cuts it into).
    struct Case {
        const char* name;
        bool focusedAtRead;
        int focusAtPiece; // the piece whose typing brings the window in front; 0 never
        std::vector<std::string> typed;
    };
    for (const Case& c : {
             Case{"in front at the read", true, 0, {}},
             Case{"in front before the first piece", false, 1, {}},
             Case{"in front before the second piece", false, 2, {"Rossi"}},
         }) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.EnableAllOutputs();
        // {WAIT1} splits the keyboard text into two pieces that are typed separately, which lets
        // focus change between them.
        h.m->SetOutputTemplate(TOutputKind::Keyboard, {"{COGNOME}{WAIT1}{NOME}"});
        h.m->Start();
        h.outputs->order.clear();
        int pieces = 0;
        // Called once for each piece typed. When the count reaches focusAtPiece, the window comes
        // to the front. With 2, for example, the first piece goes out and the second is refused.
        h.keyboard->whileTyping = [&] {
            if (++pieces == c.focusAtPiece)
                h.os.focused = true;
        };
        h.os.focused = c.focusedAtRead;
        h.m->InjectSwipe("MAGNETIC", "RSSMRA80A01H501UROSSI MARIO\r");
        EXPECT_EQ(h.keyboard->typed, c.typed);
        EXPECT_EQ(h.delivered.size(), 1u);
        // The other outputs deliver whatever happens to typing: the file is written exactly once
        // and the HTTP card is updated.
        EXPECT_EQ(std::count(h.outputs->order.begin(), h.outputs->order.end(), "file"), 1);
        EXPECT_EQ(h.http->dataCard, "HRSSMRA80A01H501U");
        EXPECT_TRUE(h.os.shown.empty()) << "a message box holds up every read behind it";
        // Each refused read gives exactly one notice, and it starts with the keyboard-emulation
        // refusal text.
        ASSERT_EQ(h.os.notices.size(), 1u);
        EXPECT_EQ(h.os.notices[0].rfind("L'invio in emulazione tastiera non viene eseguito", 0), 0u);
        // stop is what halts typing mid-text. It must be cleared once the read is over, or later
        // reads could not type.
        EXPECT_FALSE(h.keyboard->stop) << "the condition outlived the read";
    }
}

// Five reads 10 s apart arrive while the window is in front. Each is delivered, typed never, and
// gives one notice. Once focus is gone, only the new read is typed: the refused reads are not
// replayed and no notice is added.
TEST(TTSManager, readsRefusedWhileTheProgramIsInFrontAreNotTypedOnceItIsNot) {
    Harness h;
    h.EnableAllOutputs();
    h.m->Start();
    h.os.focused = true;
    for (int i = 0; i < 5; ++i) {
        h.now += 10000;
        h.m->InjectSwipe("MAGNETIC", "RSSMRA80A01H501UROSSI MARIO\r");
    }
    EXPECT_EQ(h.delivered.size(), 5u);
    EXPECT_TRUE(h.keyboard->typed.empty());
    EXPECT_EQ(h.os.notices.size(), 5u);
    EXPECT_TRUE(h.os.shown.empty());

    h.os.focused = false;
    h.now += 10000;
    h.m->InjectSwipe("MAGNETIC", "VRDGPP90C55Z110ZVERDI GIUSEPPINA\r");
    EXPECT_EQ(h.keyboard->typed, std::vector<std::string>{"Verdi{TAB}Giuseppina"});
    EXPECT_EQ(h.os.notices.size(), 5u);
}

// For each text output, a template left with "{13" unclosed still sends the part before the brace.
// It logs exactly one line naming the output and gives the same text as the only notice.
TEST(TTSManager, anUnclosedBraceInATextTemplateIsLoggedNamingTheOutputAndTheRestStillGoes) {
    struct Case {
        TOutputKind kind;
        const char* output; // FakeOutputs' name
        const char* named;  // the log line's
    };
    for (const Case& c : {Case{TOutputKind::File, "file", "Salvataggio su file: "},
                          Case{TOutputKind::Tcp, "tcp", "Invio TCP: "}, Case{TOutputKind::Udp, "udp", "Invio UDP: "}}) {
        SCOPED_TRACE(c.output);
        // A new log for each case means the expected count of one covers this case's read alone.
        CreateProgramLog();
        Harness h;
        h.EnableAllOutputs();
        h.m->SetOutputTemplate(c.kind, {"<{CODFISCALE}>{13"});
        h.m->Start();
        h.outputs->order.clear();
        // Cleared so that writes made during Start are not searched.
        h.outputs->texts.clear();
        h.m->InjectSwipe("MAGNETIC", "RSSMRA80A01H501UROSSI MARIO\r");
        // What comes before the brace still goes.
        EXPECT_TRUE(std::any_of(h.outputs->texts.begin(), h.outputs->texts.end(), [](const std::string& t) {
            // Recorded texts are "target|payload", so the leading "|<" anchors the match at the
            // start of the payload.
            return t.find("|<RSSMRA80A01H501U>") != std::string::npos;
        }));
        std::vector<std::string> lines;
        TSGetLogs(lines);
        const std::string expected = std::string(c.named) + "graffa non chiusa nel modello: {13";
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& l) { return l.find(expected) != std::string::npos; }),
                  1);
        ASSERT_EQ(h.os.notices.size(), 1u);
        EXPECT_EQ(h.os.notices[0].rfind(expected, 0), 0u);
        DestroyProgramLog();
    }
}

// When caps lock is reported on, the typed text is wrapped in a {CAPSLOCK} token at each end.
TEST(TTSManager, capsLockOnWrapsTheTypedText) {
    Harness h;
    h.keyboard->caps = true;
    h.m->Start();
    h.m->InjectSwipe("MAGNETIC", "RSSMRA80A01H501UROSSI MARIO\r");
    ASSERT_EQ(h.keyboard->typed.size(), 1u);
    EXPECT_EQ(h.keyboard->typed[0], "{CAPSLOCK}Rossi{TAB}Mario{CAPSLOCK}");
}

// At Start the status still lists SMARTCARD#1 as OK. The first tick finds the selected reader
// absent and reports it. The second tick adds nothing, so there is one "ko" event, and the status
// line and StatusOk turn to error.
TEST(TTSManager, missingReaderReportsItsStateOnceAndStatusTextFollows) {
    Harness h;
    h.m->Cfg.httpServer = true;
    h.m->Cfg.selectedreader = "Unplugged";
    h.m->Start();
    EXPECT_EQ(h.http->status, "MAGNETIC: DISABLED\r\nSMARTCARD#1: OK\r\nSMARTCARD#2: OK");
    h.m->TimerCns();
    h.m->TimerCns();
    EXPECT_EQ(h.dispoEvents, (std::vector<std::string>{"1:ko:ERRORE lettore SMARTCARD#1: il lettore \"Unplugged\" non "
                                                       "\xE8 collegato. Collegarlo o sceglierne un altro nella "
                                                       "pagina Opzioni"}));
    EXPECT_EQ(h.http->status, "MAGNETIC: DISABLED\r\nSMARTCARD#1: ERROR\r\nSMARTCARD#2: OK");
    EXPECT_FALSE(h.m->ReaderNamed("SMARTCARD#1")->StatusOk());
}

// The reader's error state names the cause and what the clerk can do.
TEST(TTSManager, unusableReaderStateSaysTheCauseAndTheRemedy) {
    // openError and openCode are what the fake world gives when opening, and readers is the list
    // it enumerates. The three cases cover a stopped service, no reader at all, and a different
    // reader than the selected one. Each case's state text follows the fixed "ERRORE lettore
    // SMARTCARD#1: " prefix.
    struct Case {
        const char* name;
        std::string openError;
        uint32_t openCode;
        std::vector<std::string> readers;
        std::string state;
    } cases[] = {
        {"pcscd not running",
         "Error: 8010001D (servizio pcscd non attivo)",
         0x8010001D,
         {},
         "il servizio delle smart card (pcscd) non \xE8 attivo. Avviarlo con: sudo systemctl enable --now "
         "pcscd.socket"},
        {"no reader plugged in",
         "Error: 8010002E (nessun lettore di smart card collegato)",
         0x8010002E,
         {},
         "nessun lettore di smart card collegato. Collegare il lettore al computer"},
        {"another reader",
         "",
         0,
         {"Reader B"},
         "il lettore \"Reader A\" non \xE8 collegato. Collegarlo o sceglierne un altro nella pagina Opzioni"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.world->openError = c.openError;
        h.world->openCode = c.openCode;
        h.world->readers = c.readers;
        h.m->Cfg.selectedreader = "Reader A";
        h.m->Start();
        h.m->TimerCns();
        EXPECT_EQ(h.dispoEvents, (std::vector<std::string>{"1:ko:ERRORE lettore SMARTCARD#1: " + c.state}));
    }
}

// serialThrows makes the serial read fail. The card is not delivered, and the last log line names
// the reader and gives the error code.
TEST(TTSManager, serialErrorIsLoggedAndTheCardIsNotDelivered) {
    CreateProgramLog();
    Harness h;
    auto card = RossiCard("3B01", "1234567890123");
    card.serialThrows = true;
    h.world->cards["Reader A"] = card;
    h.m->Start();
    h.m->TimerCns();
    EXPECT_TRUE(h.delivered.empty());
    std::vector<std::string> lines;
    TSGetLogs(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("SMARTCARD#1 ERROR: errore 80100069"), std::string::npos);
    DestroyProgramLog();
}

// Only 0x0000001F returned by the serial read lets the card be read. 0x80100022 and 0x8010001F
// both stop it, even though the latter has the same low bits as the tolerated code.
TEST(TTSManager, onlyTheToleratedPcscCodeOfTheSerialReadLetsTheCardBeRead) {
    struct Case {
        uint32_t code;
        bool delivered;
    };
    for (const Case c : {Case{0x0000001F, true}, Case{0x80100022, false}, Case{0x8010001F, false}}) {
        Harness h;
        auto card = RossiCard("3B01", "1234567890123");
        card.serialPcscCode = c.code;
        h.world->cards["Reader A"] = card;
        h.m->Start();
        h.m->TimerCns();
        EXPECT_EQ(h.delivered.size(), c.delivered ? 1u : 0u) << std::hex << c.code;
    }
}

// The server runs on the configured port, not on all interfaces, with the origins string passed
// through. Its card starts as the template over no data ("H"), is filled by a read, and onClear
// renders it empty again.
TEST(TTSManager, httpServerStartsWithTheEmptyCardAndClearRebuildsIt) {
    Harness h;
    h.m->Cfg.httpServer = true;
    h.m->Cfg.httpport = 8123;
    h.m->Cfg.httporigins = "http://127.0.0.1:3000";
    h.m->Start();
    EXPECT_TRUE(h.http->running);
    EXPECT_EQ(h.http->port, 8123);
    EXPECT_FALSE(h.http->listenAll);
    EXPECT_EQ(h.http->origins, "http://127.0.0.1:3000");
    EXPECT_EQ(h.http->dataCard, "H");
    h.m->InjectSwipe("MAGNETIC", "RSSMRA80A01H501UROSSI MARIO\r");
    EXPECT_EQ(h.http->dataCard, "HRSSMRA80A01H501U");
    h.http->onClear();
    EXPECT_EQ(h.http->dataCard, "H");
}

// The configured port is absent, and the badge reader ends up opened on /dev/ttyUSB1 with track 4,
// in the OK state.
TEST(TTSManager, magneticReaderUsesThePreferredPortAndRestartsAfterAnError) {
    Harness h;
    h.m->Cfg.usebru = true;
    h.m->Cfg.selectedcom = "/dev/ttyGONE";
    h.m->Start();
    EXPECT_EQ(h.badge->com, "/dev/ttyUSB1");
    EXPECT_EQ(h.badge->track, 4);
    EXPECT_TRUE(test::MagneticReaderStateOk(*h.m));
    std::vector<std::string> errors;
    h.m->OnDispoError = [&](TTSManager&, int d, const std::string& e) { errors.push_back(std::to_string(d) + e); };
    // An error while the reader reports sdTimeout puts it out of the OK state. The first OnRestore
    // activates it once more; a second OnRestore, with no error in between, does nothing.
    h.badge->status = TStatiDispo::sdTimeout;
    h.badge->events.OnError(0, 1, "Comm port lost");
    EXPECT_FALSE(test::MagneticReaderStateOk(*h.m));
    const int before = h.badge->activations;
    h.badge->events.OnRestore();
    EXPECT_EQ(h.badge->activations, before + 1);
    h.badge->events.OnRestore(); // no error since: nothing to restart
    EXPECT_EQ(h.badge->activations, before + 1);
    // A failed badge read reaches OnDispoError for device 0 as "errore in lettura", after the
    // earlier port error.
    h.badge->events.OnFailReadBadge();
    EXPECT_EQ(errors, (std::vector<std::string>{"0Comm port lost", "0errore in lettura"}));
}

// A swipe delivered from inside SendKeyString must wait until the current typing ends, so the
// begin and end entries of two reads never interleave.
TEST(TTSManager, aSwipeArrivingWhileTypingWaitsForTheDeliveryInProgress) {
    Harness h;
    h.m->Start();
    struct ReentrantKeyboard : FakeKeyboard {
        std::function<void()> duringTyping;
        bool SendKeyString(const std::string& text, bool p, bool q) override {
            typed.push_back("begin " + text);
            // std::exchange empties duringTyping before calling it, so the nested swipe's own
            // typing does not inject yet another swipe.
            if (auto f = std::exchange(duringTyping, nullptr))
                f(); // the event loop delivers a swipe while keys are being sent
            typed.push_back("end " + text);
            return FakeKeyboard::SendKeyString(text, p, q);
        }
    };
    // The harness's keyboard is shared with the manager: swap in the reentrant one.
    auto keyboard = std::make_shared<ReentrantKeyboard>();
    TCollaborators c;
    c.keyboard = keyboard;
    // A separate manager gets the reentrant keyboard, because the harness's keyboard is already
    // fixed inside h.m.
    TTSManager m(std::move(c));
    m.SetOutputTemplate(TOutputKind::Keyboard, {"{COGNOME}"});
    keyboard->duringTyping = [&m] { m.InjectSwipe("MAGNETIC", "BNCLRA85M41F205XBIANCHI LAURA\r"); };
    m.InjectSwipe("MAGNETIC", "RSSMRA80A01H501UROSSI MARIO\r");
    std::vector<std::string> begins_ends;
    for (const auto& t : keyboard->typed)
        if (t.rfind("begin", 0) == 0 || t.rfind("end", 0) == 0)
            begins_ends.push_back(t);
    // The second read is typed only after "end" of the first, even though it arrived in the middle
    // of that typing.
    EXPECT_EQ(begins_ends, (std::vector<std::string>{"begin Rossi", "end Rossi", "begin Bianchi", "end Bianchi"}));
}

namespace {
// Drops a prefix as long as "dd/mm/yyyy hh:nn:ss " from each log line, leaving only the text after
// the timestamp so whole lines can be compared.
std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    TSGetLogs(lines);
    for (auto& l : lines)
        l.erase(0, std::string("dd/mm/yyyy hh:nn:ss ").size());
    return lines;
}
} // namespace

// A typo in the HTTP template leaves the server listening: at the start,
// at a read (the previous card is not passed off as this one) and at a
// clear, the card is emptied and the log names the template and the place
// as the editor's preview does.
TEST(TTSManager, brokenHttpTemplateEmptiesTheCardKeepsTheServerAndNamesThePlace) {
    // The log is destroyed after the inner block closes, so the Harness and its manager are gone
    // before the log is.
    CreateProgramLog();
    {
        Harness h;
        h.m->Cfg.httpServer = true;
        h.m->SetOutputTemplate(TOutputKind::Http, {"CF={CODFISCALE}", "{13}{10}X={SUB(ROSSI)}"});
        const std::string expected = "ERROR: Modello HTTP: Costrutto SUB non valido (riga 2, colonna 11). Il server "
                                     "HTTP risponde con una scheda vuota finch\xE9 il modello non viene corretto";
        h.m->Start();
        EXPECT_TRUE(h.http->running) << "the template stopped the server";
        // The card is empty, not the "H" that a template over no data would give.
        EXPECT_EQ(h.http->dataCard, "");
        EXPECT_FALSE(h.http->status.empty()) << "/STATUS has its text";
        EXPECT_EQ(LogLines(), std::vector<std::string>{expected});
        EXPECT_TRUE(h.errors.empty());

        // A good template, a read, then the typo again: the next read empties the card.
        h.m->SetOutputTemplate(TOutputKind::Http, {"CF={CODFISCALE}"});
        h.world->cards["Reader A"] = RossiCard("3B01", "1234567890123");
        h.m->TimerCns();
        EXPECT_EQ(h.http->dataCard, "CF=RSSMRA80A01H501U");
        // The typo returns, the old card leaves, and 10 s later a card with a new ATR and serial
        // is read. The read is still delivered, but the HTTP card becomes empty instead of keeping
        // the previous card's data.
        h.m->SetOutputTemplate(TOutputKind::Http, {"CF={CODFISCALE}", "{13}{10}X={SUB(ROSSI)}"});
        h.world->cards.erase("Reader A");
        h.m->TimerCns();
        h.now += 10000;
        h.world->cards["Reader A"] = RossiCard("3B02", "1234567890124");
        h.m->TimerCns();
        EXPECT_EQ(h.delivered.size(), 2u);
        EXPECT_EQ(h.http->dataCard, "");
        EXPECT_TRUE(h.http->running);
        const auto lines = LogLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());

        // /CLEAR runs in the server's thread: logged, no notice from there.
        h.http->dataCard = "stale";
        const size_t noticesBefore = h.os.notices.size();
        h.http->onClear();
        EXPECT_EQ(h.http->dataCard, "");
        // The clear logs the template error once more, and no notice comes from the server's
        // thread.
        EXPECT_EQ(LogLines(), std::vector<std::string>{expected});
        EXPECT_EQ(h.os.notices.size(), noticesBefore);
    }
    DestroyProgramLog();
}

TEST(TTSManager, cardLeavingDuringItsRead_deliversNothing_logsOneLine_andIsReadWhenPutBack) {
    // The card vanishes either at the serial read or at the data read. Either way nothing is
    // delivered, the HTTP card keeps its empty "H", and one line is logged.
    for (const bool atSerial : {true, false}) {
        CreateProgramLog();
        Harness h;
        h.m->Cfg.httpServer = true;
        auto card = RossiCard("3B01", "1234567890123");
        (atSerial ? card.serialGone : card.dataGone) = true;
        h.world->cards["Reader A"] = card;
        h.m->Start();
        h.m->TimerCns();
        EXPECT_TRUE(h.delivered.empty());
        EXPECT_EQ(h.http->dataCard, "H") << "nothing reaches the outputs";
        EXPECT_EQ(LogLines(),
                  (std::vector<std::string>{"SMARTCARD#1: carta rimossa durante la lettura, nessun dato inviato"}));
        // Put back (same ATR, same serial) and read whole this time.
        h.world->cards["Reader A"] = RossiCard("3B01", "1234567890123");
        h.m->TimerCns();
        EXPECT_EQ(h.delivered, (std::vector<std::string>{"RSSMRA80A01H501U"}));
        h.m->TimerCns();
        EXPECT_EQ(h.delivered.size(), 1u) << "one read per insertion still";
        DestroyProgramLog();
    }
}

TEST(TTSManager, cardWithAnEmptySerialFile_isLoggedOncePerInsertion_andNotDelivered) {
    CreateProgramLog();
    Harness h;
    // An empty serial is logged once across three ticks of one insertion and is never delivered.
    h.world->cards["Reader A"] = RossiCard("3B01", "");
    h.m->Start();
    for (int i = 0; i < 3; ++i)
        h.m->TimerCns();
    EXPECT_TRUE(h.delivered.empty());
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{"SMARTCARD#1: carta senza numero di serie (file 1000/1003 vuoto), non letta"}));
    // A card that could not even be connected to has no serial either, but
    // nothing was read from it: no line.
    auto gone = RossiCard("3B02", "");
    // A card that cannot be connected to also has an empty serial but logs nothing, since nothing
    // was read from it.
    gone.noConnection = true;
    h.world->cards["Reader A"] = gone;
    h.m->TimerCns();
    EXPECT_TRUE(LogLines().empty());
    DestroyProgramLog();
}

TEST(TTSManager, serviceMissingOnEveryPoll_isLoggedOnce_thenRemindedOnceAMinuteWithTheCount) {
    CreateProgramLog();
    Harness h;
    h.m->Cfg.httpServer = true;
    h.world->openError = "Error: 8010001D (servizio pcscd non attivo)";
    h.world->readers.clear();
    h.m->Start();
    // Two minutes of 500 ms ticks, both ends included.
    for (int i = 0; i <= 240; ++i) {
        h.m->TimerCns();
        h.now += 500;
    }
    // With the service down, SMARTCARD#1 shows ERROR on the status page.
    EXPECT_EQ(h.http->status, "MAGNETIC: DISABLED\r\nSMARTCARD#1: ERROR\r\nSMARTCARD#2: OK");
    EXPECT_EQ(LogLines(),
              (std::vector<std::string>{
                  "SmartCard: errore 8010001D (servizio pcscd non attivo)",
                  "SmartCard: errore 8010001D (servizio pcscd non attivo) (ripetuto 120 volte nell'ultimo minuto)",
                  "SmartCard: errore 8010001D (servizio pcscd non attivo) (ripetuto 120 volte nell'ultimo minuto)",
              }));
    // A different error is logged at once; so is the first one coming back
    // after the service answered.
    h.world->openError = "Error: 8010002E";
    h.m->TimerCns();
    h.world->openError.clear();
    h.m->TimerCns();
    h.world->openError = "Error: 8010002E";
    h.m->TimerCns();
    h.m->TimerCns();
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"SmartCard: errore 8010002E", "SmartCard: errore 8010002E"}));
    DestroyProgramLog();
}

namespace {

// A kind of reader beyond the built-in ones, as a scanner on its own line
// would be: the test makes it read through the host it was given.
class TTestScanner : public TReaderSource {
public:
    explicit TTestScanner(const TReaderHost& h) : host(h) {}
    std::string Name() const override { return "SCANNER"; }
    bool Used(const TTSCfg&) const override { return used; }
    void Start(TTSCfg&) override { ++starts; }
    void Stop() override { ++stops; }
    bool StatusOk() const override { return ok; }
    TReaderHost host;
    bool used = true, ok = true;
    int starts = 0, stops = 0;
};

} // namespace

TEST(TTSManager, aFurtherReaderKindStartsWithTheOthersShowsOnStatusAndDeliversUnderItsName) {
    TTestScanner* scanner = nullptr;
    // The harness gets one extra factory. The non-null check shows the manager called it during
    // construction, before Start.
    Harness h({[&scanner](const TReaderHost& host) {
        auto s = std::make_unique<TTestScanner>(host);
        scanner = s.get();
        return s;
    }});
    ASSERT_NE(scanner, nullptr);
    h.m->Cfg.usebru = false;
    h.m->Cfg.usesmartcard = false;
    h.m->Cfg.httpServer = true;
    h.m->Start();
    EXPECT_EQ(scanner->starts, 1);
    // The further reader is listed after the built-in ones, under its own Name.
    EXPECT_EQ(h.http->status, "MAGNETIC: DISABLED\r\nSMARTCARD#1: DISABLED\r\nSMARTCARD#2: DISABLED\r\nSCANNER: OK");

    scanner->host.swipe(*scanner, "RSSMRA80A01H501UROSSI MARIO\r");
    EXPECT_EQ(h.delivered, std::vector<std::string>{"RSSMRA80A01H501U"});
    EXPECT_EQ(h.devices, std::vector<std::string>{"SCANNER"});

    // Its errors and state changes carry its place in the list.
    std::vector<std::string> errors;
    // Device indexes run 0 for the magnetic reader and 1 and 2 for the smart-card readers, so this
    // reader's errors and state events carry 3.
    h.m->OnDispoError = [&](TTSManager&, int d, const std::string& e) { errors.push_back(std::to_string(d) + e); };
    scanner->host.error(*scanner, "porta chiusa");
    scanner->ok = false;
    scanner->host.state(*scanner, false, "ERRORE lettore SCANNER");
    EXPECT_EQ(errors, std::vector<std::string>{"3porta chiusa"});
    EXPECT_EQ(h.dispoEvents, std::vector<std::string>{"3:ko:ERRORE lettore SCANNER"});
    // The last status line follows StatusOk, which the test has just set to false.
    EXPECT_EQ(h.m->StatusReadersText().substr(h.m->StatusReadersText().rfind("\r\n") + 2), "SCANNER: ERROR");
    // Off, it leaves /STATUS as it was before any further reader existed.
    scanner->used = false;
    EXPECT_EQ(h.m->StatusReadersText(), "MAGNETIC: DISABLED\r\nSMARTCARD#1: DISABLED\r\nSMARTCARD#2: DISABLED");

    const int stopsBefore = scanner->stops;
    h.m->Suspend();
    h.m->Stop();
    // Suspend followed by Stop stops the further reader at least once more.
    EXPECT_GT(scanner->stops, stopsBefore);
}

// ---- the barcode scanner, the third reader

namespace {

// A scanned code alone: the fixture tables and date decode it; templates
// show what a scan gives where a card gives names.
class ManagerBarcode : public ::testing::Test {
protected:
    // The log and fixture tables are set up before each test. The templates show which fields a
    // scanned code can fill; smart cards, lowercase conversion and the real scanner port are
    // turned off.
    void SetUp() override {
        CreateProgramLog();
        LoadFixtureTables();
        h.m->OnDispoError = [this](TTSManager&, int d, const std::string& e) {
            dispoErrors.push_back(std::to_string(d) + " " + e);
        };
        h.m->SetOutputTemplate(TOutputKind::Keyboard, {"{IF({COGNOME} == ? {CODFISCALE} : {COGNOME})}{TAB}"});
        h.m->SetOutputTemplate(TOutputKind::Tcp, {"T{CODFISCALE}|{COGNOME}|{NOME}|{NUMTESSERA}"});
        h.m->SetOutputTemplate(TOutputKind::File, {"F{CODFISCALE}|{SESSO}|{GG/MM/AAAA}|{COMUNE}|{STATO}"});
        h.m->Cfg.usesmartcard = false;
        h.m->Cfg.klowercase = false;
        // The scans are injected: no port of this machine is opened.
        h.m->Cfg.usebarcode = false;
    }
    void TearDown() override { DestroyProgramLog(); }
    // The flag false marks a normal scanned line; the test at the end passes true with an empty
    // text for noise.
    void Scan(const std::string& text) { scanner->Scanned({text, false}); }
    ScopedNow today{TDateTime{{2024, 6, 15}, 10, 0, 0}};
    TBarcodeSource* scanner = nullptr;
    // h is declared after scanner. Members start in declaration order, so the factory's write to
    // scanner during h's construction is not overwritten afterwards by scanner's nullptr
    // initialiser.
    Harness h{{[this](const TReaderHost& host) {
        auto s = std::make_unique<TBarcodeSource>(host);
        scanner = s.get();
        return s;
    }}};
    std::vector<std::string> dispoErrors;
};

} // namespace

// texts[1] is the TCP send: a scanned code gives no surname, name or card number, hence "|||". The
// file gets sex, birth date and place as decoded from the code, with "Roma" and "ITALIA" from the
// fixture tables.
TEST_F(ManagerBarcode, scannedFiscalCodeReachesEveryOutputInTheCardsOrderNamedAsTheScanner) {
    h.EnableAllOutputs();
    h.m->Start();
    h.outputs->order.clear();
    Scan("RSSMRA80A01H501U");
    EXPECT_EQ(h.outputs->order, (std::vector<std::string>{"udp", "tcp", "http", "file", "event", "keyboard"}));
    EXPECT_EQ(h.devices, (std::vector<std::string>{"CODICE A BARRE"}));
    EXPECT_EQ(h.outputs->texts[1], "127.0.0.1:9001|TRSSMRA80A01H501U|||");
    EXPECT_EQ(h.outputs->texts[2], "/tmp/out/card.txt|FRSSMRA80A01H501U|M|01/01/1980|Roma|ITALIA");
    EXPECT_EQ(h.http->dataCard, "HRSSMRA80A01H501U");
    // The keyboard template's IF gives the code where a card would give the surname.
    EXPECT_EQ(h.keyboard->typed, (std::vector<std::string>{"RSSMRA80A01H501U{TAB}"}));
    EXPECT_EQ(h.delivered, (std::vector<std::string>{"RSSMRA80A01H501U"}));
    EXPECT_EQ(h.beeps, 0);
}

// With no minimum time configured, scans 50 ms apart are each delivered once and in order.
TEST_F(ManagerBarcode, scansInQuickSuccessionAreEachDeliveredOnceInOrder) {
    h.m->Start();
    for (const char* code : {"RSSMRA80A01H501U", "BNCLRA85M41F205C", "RSSMRAULALMHRLMD"}) {
        Scan(code);
        h.now += 50;
    }
    EXPECT_EQ(h.delivered, (std::vector<std::string>{"RSSMRA80A01H501U", "BNCLRA85M41F205C", "RSSMRAULALMHRLMD"}));
}

// Trace: the first scan is delivered. The second, 50 ms later, is dropped. The swipe at 301 ms is
// delivered. The last scan comes 100 ms after the swipe and is dropped. That leaves two
// deliveries, with no beep and nothing logged.
TEST_F(ManagerBarcode, minimumTimeBetweenReadsAppliesToScansAsToSwipes) {
    h.m->Cfg.usetimerinterread = true;
    h.m->Cfg.timeinterread = 300;
    h.m->Start();
    Scan("RSSMRA80A01H501U");
    h.now += 50;
    Scan("BNCLRA85M41F205C"); // too soon: dropped silently
    h.now += 251;
    h.m->InjectSwipe("MAGNETIC", "BNCLRA85M41F205XBIANCHI LAURA\r"); // 301 ms after the scan
    h.now += 100;
    Scan("RSSMRAULALMHRLMD"); // too soon after the swipe
    ASSERT_EQ(h.delivered.size(), 2u);
    EXPECT_EQ(h.devices, (std::vector<std::string>{"CODICE A BARRE", "MAGNETIC"}));
    EXPECT_EQ(h.beeps, 0);
    EXPECT_TRUE(LogLines().empty());
}

// With soundlettura on, one delivered scan gives two beeps.
TEST_F(ManagerBarcode, confirmationSoundBeepsTwicePerDeliveredScan) {
    h.m->Cfg.soundlettura = true;
    h.m->Start();
    Scan("RSSMRA80A01H501U");
    EXPECT_EQ(h.beeps, 2);
}

// None of the three refusals logs the scanned text. Only the code with a bad check letter states a
// reason, and the HTTP card keeps its earlier value.
TEST_F(ManagerBarcode, refusedScansAreLoggedWithoutTheirContentAndDeliverNothing) {
    h.EnableAllOutputs();
    h.m->Start();
    h.outputs->order.clear();
    const std::string before = h.http->dataCard;
    Scan("4006381333931");        // a product's EAN-13
    Scan("RSSMRA80A01H501X");     // a misread check letter
    scanner->Scanned({"", true}); // a long line of noise
    EXPECT_TRUE(h.delivered.empty());
    EXPECT_TRUE(h.outputs->order.empty());
    EXPECT_EQ(h.http->dataCard, before);
    EXPECT_EQ(h.beeps, 0);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "Codice a barre non riconosciuto",
                              "Codice a barre non riconosciuto: codice fiscale con carattere di controllo errato",
                              "Codice a barre non riconosciuto",
                          }));
}

// The configured barcode port is absent. ttyVK0 is taken by the magnetic reader, so the scanner
// falls back to ttyVK1. Opening that fails here too, which gives one exception naming it and an
// ERROR line on the status page. With usebarcode off, a new Start drops the scanner's line.
TEST_F(ManagerBarcode, aConfiguredPortThatIsGoneGivesWayToTheAutomaticOneBesideTheMagneticReader) {
    const TSerialDevice cdc{"ttyVK0", "cdc_acm", TSerialKind::UsbCdc, "/dev/ttyVK0", "", ""};
    const TSerialDevice cdc2{"ttyVK1", "cdc_acm", TSerialKind::UsbCdc, "/dev/ttyVK1", "", ""};
    scanner->SetDevicesSource([&] { return std::vector<TSerialDevice>{cdc, cdc2}; });
    h.m->Cfg.httpServer = true;
    h.m->Cfg.usebarcode = true;
    h.m->Cfg.barcodeport = "/dev/serial/by-id/usb-scollegato";
    h.m->Cfg.usebru = true;
    h.discovery->ports = {"ttyVK0"};
    h.m->Cfg.selectedcom = "ttyVK0"; // the magnetic reader's
    h.m->Start();
    EXPECT_EQ(scanner->PortInUse(), "ttyVK1");
    // Not there either on this machine: the reason, and the scanner in error.
    ASSERT_EQ(h.errors.size(), 1u);
    EXPECT_NE(h.errors[0].find("ttyVK1"), std::string::npos) << h.errors[0];
    EXPECT_NE(h.http->status.find("\r\nCODICE A BARRE: ERROR"), std::string::npos) << h.http->status;
    EXPECT_FALSE(scanner->StatusOk());
    h.m->Cfg.usebarcode = false;
    h.m->Start();
    EXPECT_EQ(h.http->status.find("CODICE A BARRE"), std::string::npos) << h.http->status;
}
