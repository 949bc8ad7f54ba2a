// The desktop side of the program on Linux: the command line that replaces
// global keys on Wayland, the answer of the running instance, the hot-key
// dialog's hint, the tray's reaction to failing deliveries, and the check
// for the predecessor program's window at start.

#include "ModalDriver.h"
#include "UiTestSupport.h"

#include "outputs/OutputWorkers.h"
#include "ui/CommandLine.h"
#include "ui/DlgShortCut.h"
#include "ui/OutputAlarm.h"
#include "ui/SingleInstance.h"
#include "ui/UserDialogs.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

using namespace varlisk;
using namespace varlisk::test;

namespace {

using Action = TCommandLine::Action;

// ParseCommandLine must turn each argument list into one action and profile name. The rows show
// that --quit outranks --profile, --profile outranks --show, both "--profile X" and "--profile=X"
// are accepted, and a missing or blank name is a usage error rather than a plain start.
TEST(CommandLineTest, argumentsBecomeOneAction) {
    struct Case {
        QStringList args;
        Action action;
        QString profile;
    } cases[] = {
        {{"varlisk3"}, Action::Start, {}},
        {{"varlisk3", "--show"}, Action::Show, {}},
        {{"varlisk3", "--profile", "Sala Prelievi"}, Action::Profile, "Sala Prelievi"},
        {{"varlisk3", "--profile=Accettazione"}, Action::Profile, "Accettazione"},
        {{"varlisk3", "--show", "--profile", "Uno"}, Action::Profile, "Uno"},
        {{"varlisk3", "qualsiasi", "argomento"}, Action::Start, {}}, // ignored, as always
        {{"varlisk3", "--profile"}, Action::UsageError, {}},
        {{"varlisk3", "--profile", "  "}, Action::UsageError, {}},
        {{"varlisk3", "--help"}, Action::Help, {}},
        {{"varlisk3", "--quit"}, Action::Quit, {}},
        {{"varlisk3", "--profile", "Uno", "--quit"}, Action::Quit, {}}, // ending wins over anything else
    };
    // The joined argument list goes into every failure message, so a failing row names itself.
    for (const Case& c : cases) {
        const TCommandLine parsed = ParseCommandLine(c.args);
        EXPECT_EQ(parsed.action, c.action) << c.args.join(' ').toStdString();
        EXPECT_EQ(parsed.profile, c.profile) << c.args.join(' ').toStdString();
    }
}

// GlobalKeysFromDesktopSettings takes the Qt platform name, the Wayland display and the session
// type. Any one Wayland sign makes it true, even under xcb. Plain xcb and offscreen stay false.
TEST(CommandLineTest, waylandSessionsBindKeysInTheDesktop) {
    struct Case {
        const char* platform;
        const char* waylandDisplay;
        const char* sessionType;
        bool desktopKeys;
    } cases[] = {
        {"xcb", "", "x11", false},
        {"xcb", "", "", false},
        {"wayland", "wayland-0", "wayland", true},
        {"wayland-egl", "wayland-0", "", true},
        {"xcb", "wayland-0", "wayland", true}, // XWayland: grabs see only X11 windows
        {"xcb", "", "wayland", true},
        {"offscreen", "", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GlobalKeysFromDesktopSettings(c.platform, c.waylandDisplay, c.sessionType), c.desktopKeys)
            << c.platform << " " << c.waylandDisplay << " " << c.sessionType;
}

TEST(CommandLineTest, profileCommandQuotesTheName) {
    EXPECT_EQ(ProfileCommand("/opt/prova/varlisk3-non-nel-path", "Sala Prelievi"),
              "/opt/prova/varlisk3-non-nel-path --profile \"Sala Prelievi\"");
    EXPECT_EQ(ProfileCommand("/opt/x/v", "Sala \"A\" $HOME `id` \\"),
              "/opt/x/v --profile \"Sala \\\"A\\\" \\$HOME \\`id\\` \\\\\"");
    EXPECT_EQ(ProfileCommand("/opt/my dir/v", "A"), "\"/opt/my dir/v\" --profile \"A\"");
}

// Tests the round trip over one key path. The first object claims the key and answers through its
// handler. A second object at the same path sends its arguments and gets the handler's
// TInstanceReply. Here that is exit code 1 and a message for any --profile request, and a default
// reply otherwise.
TEST(SingleInstanceAnswerTest, theSecondProcessGetsTheAnswerOfTheFirst) {
    App();
    QTemporaryDir dir;
    TSingleInstance first(dir.path() + "/k");
    ASSERT_TRUE(first.Claim());
    first.SetRequestHandler([](const QStringList& args) {
        return args.contains("--profile") ? TInstanceReply{1, QStringLiteral("Profilo \"X\" non trovato")}
                                          : TInstanceReply{};
    });
    // Each request must also raise MessageReceived on the first object, so the two asks below must
    // give two signals.
    QSignalSpy received(&first, &TSingleInstance::MessageReceived);

    // The asking side blocks on its socket, as the second process does: it runs in a thread here.
    auto ask = [&dir](QStringList args) {
        // The worker thread writes reply and done. done is atomic because the main thread polls it
        // while the worker runs; reply is read only after join.
        std::optional<TInstanceReply> reply;
        std::atomic<bool> done{false};
        std::thread t([&] {
            TSingleInstance second(dir.path() + "/k");
            reply = second.AskRunning(args, 5000);
            done = true;
        });
        // The first object's socket is served by this thread's event loop, so the loop must keep
        // running while the asker blocks. A bare join here would stall the exchange until the
        // asker's 5000 ms limit.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        t.join();
        return reply;
    };
    const auto unknown = ask({"varlisk3", "--profile", "X"});
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->exitCode, 1);
    EXPECT_EQ(unknown->message, "Profilo \"X\" non trovato");
    const auto show = ask({"varlisk3", "--show"});
    ASSERT_TRUE(show.has_value());
    // A default TInstanceReply has exit code 0, and that is what the handler returns for --show.
    EXPECT_EQ(show->exitCode, 0);
    EXPECT_EQ(received.size(), 2);
}

TEST(SingleInstanceAnswerTest, nobodyAnswersWithoutARunningInstance) {
    App();
    QTemporaryDir dir;
    TSingleInstance lonely(dir.path() + "/k");
    // With no claimed key at the path, AskRunning returns an empty optional instead of a reply.
    EXPECT_FALSE(lonely.AskRunning({"varlisk3", "--show"}, 300).has_value());
}

// Writes two profiles and a config to dataPath before the window starts, so each test begins on
// "Accettazione" with a known keyboard template.
class CommandLineWindowTest : public WindowFixture {
protected:
    // "Accettazione" holds the single line "uno" and "Sala Prelievi" holds "due"; the keyboard
    // editor shows one of these lines after a switch. keyboardEmulation goes to sendemutas and
    // smart cards are off. SaveConfig runs before Start so the window reads these settings.
    TfrmMainVarlisk& StartWithProfiles(bool keyboardEmulation) {
        TProfileList profiles;
        SaveProfile(dataPath, profiles, "Accettazione", 0, {"uno"});
        SaveProfile(dataPath, profiles, "Sala Prelievi", 0, {"due"});
        TTSCfg c;
        DefaultConfig(c);
        c.defaultprofile = "Accettazione";
        c.sendemutas = keyboardEmulation;
        c.usesmartcard = false;
        SaveConfig(c, dataPath);
        return Start();
    }
    // The spy stores each TrayNoticeShown emission as a list of its arguments; the notice text is
    // the one at index 1.
    QStringList Notices(const QSignalSpy& spy) {
        QStringList out;
        for (const auto& n : spy)
            out << n.at(1).toString();
        return out;
    }
};

// The lower-case "sala prelievi" still matches "Sala Prelievi". The editor loads that profile's
// template, one tray notice names the new profile, and the hidden window stays hidden.
TEST_F(CommandLineWindowTest, profileCommandSwitchesLikeItsHotKeyAndLeavesTheWindowHidden) {
    TfrmMainVarlisk& w = StartWithProfiles(true);
    ASSERT_EQ(w.Profiles().ProfileName(), "Accettazione");
    w.hide();
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    const QStringList args{"varlisk3", "--profile", "sala prelievi"};
    const TInstanceReply reply = w.InstanceCommand(args);
    EXPECT_EQ(reply.exitCode, 0);
    EXPECT_TRUE(reply.message.isEmpty());
    EXPECT_EQ(w.Profiles().ProfileName(), "Sala Prelievi");
    EXPECT_EQ(w.ui.editors[edKeyboard]->toPlainText(), "due");
    EXPECT_EQ(Notices(notices), QStringList{"PROFILO: Sala Prelievi"});
    EXPECT_FALSE(w.isVisible());
}

// A name that matches no profile gets exit code 1 and a message listing the known names, joined by
// ", ". The current profile is kept and no tray notice appears.
TEST_F(CommandLineWindowTest, unknownProfileIsRefusedWithTheKnownNames) {
    TfrmMainVarlisk& w = StartWithProfiles(false);
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    const QStringList args{"varlisk3", "--profile", "Radiologia"};
    const TInstanceReply reply = w.InstanceCommand(args);
    EXPECT_EQ(reply.exitCode, 1);
    EXPECT_EQ(reply.message, "Profilo \"Radiologia\" non trovato. Profili disponibili: Accettazione, Sala Prelievi");
    EXPECT_EQ(w.Profiles().ProfileName(), "Accettazione");
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(CommandLineWindowTest, showCommandShowsTheWindow) {
    TfrmMainVarlisk& w = StartWithProfiles(false);
    w.hide();
    // Unlike --profile, --show makes the hidden window visible again.
    EXPECT_EQ(w.InstanceCommand({"varlisk3", "--show"}).exitCode, 0);
    EXPECT_TRUE(w.isVisible());
}

// Answers questions as a person at a real message box does: some time later,
// with the event loop running meanwhile (sockets close, objects are deleted).
struct SlowDialogs : FakeDialogs {
    // The nested loop runs for 300 ms before the scripted answer is taken. Sockets, timers and
    // deferred deletes are processed meanwhile, as they would be under a real modal box.
    QMessageBox::StandardButton Ask(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                                    QMessageBox::StandardButtons buttons) override {
        QEventLoop loop;
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
        return FakeDialogs::Ask(parent, icon, text, buttons);
    }
};

// The second start's --profile, through the real single-instance socket,
// while the keyboard template has unsaved changes: the running program asks,
// survives the answer, and the second process ends only once the outcome is
// known, with an exit code that tells it.
TEST_F(CommandLineWindowTest, profileCommandWaitsForTheSaveQuestionAndTellsItsOutcome) {
    // Each row is one answer to the save question. Cancel keeps "Accettazione" with its unsaved
    // "cambiato" text and replies with exit code 1. No switches without writing the file. Yes
    // writes "cambiato" to Accettazione.pfx and then switches.
    struct Case {
        QMessageBox::StandardButton answer;
        int exitCode;
        std::string profile;
        QString editor;
        std::string savedFirst; // Accettazione.pfx afterwards
    } cases[] = {
        {QMessageBox::Cancel, 1, "Accettazione", "cambiato", "uno"},
        {QMessageBox::No, 0, "Sala Prelievi", "due", "uno"},
        {QMessageBox::Yes, 0, "Sala Prelievi", "due", "cambiato"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // A new SlowDialogs is given to the fixture before this row's window starts. Its single
        // scripted answer is used up by the save question.
        auto slow = std::make_shared<SlowDialogs>();
        slow->answers = {c.answer};
        dialogs = slow;
        TfrmMainVarlisk& w = StartWithProfiles(false);
        ASSERT_EQ(w.Profiles().ProfileName(), "Accettazione");
        // Editing the template marks the profile unsaved, and an unsaved profile is what makes a
        // switch ask first.
        w.ui.editors[edKeyboard]->setPlainText("cambiato");
        ASSERT_FALSE(w.Profiles().ProfileSaved());

        QTemporaryDir keys;
        TSingleInstance first(keys.path() + "/k");
        ASSERT_TRUE(first.Claim());
        // Every request goes to the window, so the reply the second process sees is exactly the
        // result of InstanceCommand.
        first.SetRequestHandler([&w](const QStringList& args) { return w.InstanceCommand(args); });
        std::optional<TInstanceReply> reply;
        std::atomic<bool> done{false};
        std::thread second([&] {
            TSingleInstance later(keys.path() + "/k");
            // Shorter than the question takes: once taken, the request waits for its answer.
            reply = later.AskRunning({"varlisk3", "--profile", "sala prelievi"}, 200);
            done = true;
        });
        // The question, its 300 ms nested loop and the socket all run on this thread, so only this
        // polling lets the request finish.
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        second.join();
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->exitCode, c.exitCode) << reply->message.toStdString();
        // Only the cancelled switch explains itself with a message that mentions "Annulla"; the
        // accepted switches return no such text.
        EXPECT_EQ(reply->message.contains("Annulla"), c.answer == QMessageBox::Cancel) << reply->message.toStdString();
        // Whatever the answer, exactly one question is asked per row.
        EXPECT_EQ(slow->asked, std::vector<QString>{"Salvare le modifiche al profilo?"});
        EXPECT_EQ(w.Profiles().ProfileName(), c.profile);
        EXPECT_EQ(w.ui.editors[edKeyboard]->toPlainText(), c.editor);
        // The file on disk tells a saved edit from a discarded one: it holds "cambiato" only after
        // Yes, and "uno" otherwise.
        const auto saved = ReadTextFileLines(dataPath + "Profili/Accettazione.pfx");
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(*saved, TLines{c.savedFirst});
        // Destroying the window lets the next row's StartWithProfiles build a new one. The key
        // directory and the first instance end with the loop body.
        window.reset();
    }
}

// The file dialogs start in the user's home, not in the working folder the
// desktop happened to start the program in; then where the user last went:
// restore where the backup was saved, the folder picker in the chosen folder.
TEST(FileDialogsTest, startInTheHomeThenWhereTheUserLastWent) {
    // HOME and the working folder are replaced for the test and restored at its end, so start
    // folders can be compared with known paths.
    App();
    QTemporaryDir root;
    const QString home = root.path() + "/casa";
    const QString backups = root.path() + "/chiavetta";
    const QString output = root.path() + "/uscita";
    const QString elsewhere = root.path() + "/lavoro";
    // Four separate folders under one temporary root: the home, a backup place, a folder to pick,
    // and the working folder.
    for (const QString& d : {home, backups, output, elsewhere})
        QDir().mkpath(d);
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", home.toUtf8());
    const QString savedCwd = QDir::currentPath();
    QDir::setCurrent(elsewhere);

    // One TQtUserDialogs object serves every call, so the folders it remembers carry over from one
    // dialog to the next. The order of the checks below therefore matters.
    TQtUserDialogs dialogs;
    // Opens one file dialog: its start folder, then the answer (a path, or cancel when empty).
    auto startOf = [](const std::function<QString()>& open, const QString& answer) {
        QString start;
        WhenModal<QFileDialog>([&start, answer](QFileDialog& d) {
            start = QDir(d.directory()).canonicalPath();
            if (answer.isEmpty()) {
                d.reject();
                return;
            }
            // selectFile leaves the name field alone while it has the focus
            // (so as not to overwrite what the user types): whether it has it
            // yet depends on when the window got activated, and an empty
            // field keeps the dialog open.
            if (QWidget* focused = d.focusWidget())
                focused->clearFocus();
            d.selectFile(answer);
            // QFileDialog's accept is not public, so it is invoked by name through the meta-object
            // system.
            QMetaObject::invokeMethod(&d, "accept");
        });
        open();
        return start;
    };
    const QString canonicalHome = QDir(home).canonicalPath();
    // The first open dialog starts in HOME, not in "lavoro", the working folder set above.
    EXPECT_EQ(startOf([&] { return dialogs.OpenBackupFileName(nullptr); }, {}), canonicalHome);
    // Saving a backup also starts in HOME. The chosen file under "chiavetta" makes that the
    // remembered backup folder.
    EXPECT_EQ(startOf([&] { return dialogs.SaveBackupFileName(nullptr); }, backups + "/impostazioni.bkx"),
              canonicalHome);
    // The next open starts where the backup was saved.
    EXPECT_EQ(startOf([&] { return dialogs.OpenBackupFileName(nullptr); }, {}), QDir(backups).canonicalPath());
    // A folder picker with no suggestion starts in HOME, and choosing "uscita" records that
    // folder.
    EXPECT_EQ(startOf([&] { return dialogs.ChooseFolder(nullptr, {}); }, output), canonicalHome);
    // A suggested folder that does not exist ("sparita") is passed over for the last chosen one.
    EXPECT_EQ(startOf([&] { return dialogs.ChooseFolder(nullptr, root.path() + "/sparita"); }, {}),
              QDir(output).canonicalPath());
    // A suggested folder that exists wins over the remembered one.
    EXPECT_EQ(startOf([&] { return dialogs.ChooseFolder(nullptr, backups); }, {}), QDir(backups).canonicalPath());

    QDir::setCurrent(savedCwd);
    qputenv("HOME", savedHome);
}

// A message with a short text still leaves the window manager room for the
// whole title and the title bar's buttons (it showed "V... 3").
TEST(MessageBoxTest, shortMessagesAreWideEnoughForTheirTitle) {
    // Each message box is opened, measured and rejected. Its width must hold the title plus room
    // for the title-bar controls.
    App();
    TQtUserDialogs dialogs;
    struct Case {
        const char* name;
        std::function<void()> open;
    } cases[] = {
        {"Inform", [&dialogs] { dialogs.Inform(nullptr, "OK"); }},
        {"Ask", [&dialogs] { dialogs.Ask(nullptr, QMessageBox::Question, "Sì?", QMessageBox::Yes | QMessageBox::No); }},
    };
    for (const Case& c : cases) {
        int width = 0, titleWidth = 0;
        WhenModal<QMessageBox>([&](QMessageBox& box) {
            // The title is measured in a bold copy of the box's font; a regular font would give a
            // narrower advance.
            QFont bold = box.font();
            bold.setBold(true);
            width = box.width();
            titleWidth = QFontMetrics(bold).horizontalAdvance(box.windowTitle());
            box.reject();
        });
        c.open();
        // Three title-bar buttons of about 24 pixels and the window's icon.
        EXPECT_GE(width, titleWidth + 4 * 24) << c.name;
    }
}

// The predecessor program's window found at start: the question comes back
// until the window is gone or the user ignores it; "Interrompi" ends.
class OldVersionTest : public WindowFixture {};

// Each row sets the desktop's window list and the scripted answers, then starts a window. It then
// counts the warning questions, the close requests to window 77 and the program quits.
TEST_F(OldVersionTest, oldWindowIsClosedOnRetryLeftOnIgnoreOrEndsTheProgramOnAbort) {
    struct Case {
        const char* name;
        bool oldWindow;
        bool closesWhenAsked;
        std::deque<QMessageBox::StandardButton> answers;
        size_t questions;
        size_t closeRequests;
        int quits;
    };
    const Case cases[] = {
        {"none running", false, true, {}, 0, 0, 0},
        {"closed on retry", true, true, {QMessageBox::Retry}, 1, 1, 0},
        {"refuses, then ignored", true, false, {QMessageBox::Retry, QMessageBox::Ignore}, 2, 1, 0},
        {"ignored", true, true, {QMessageBox::Ignore}, 1, 0, 0},
        {"abort ends the program", true, true, {QMessageBox::Abort}, 1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last row's window is destroyed and every recorded counter is cleared, so rows never
        // see each other's questions, close requests or quits.
        window.reset();
        quits = 0;
        dialogs->asked.clear();
        dialogs->answers = c.answers;
        desktopWindows->closeRequests.clear();
        desktopWindows->windows.clear();
        // Window 77 has class TForm2, the old version. With closesWhenAsked false it survives a
        // close request, which is why the "refuses" row needs a second answer.
        if (c.oldWindow) {
            desktopWindows->windows.push_back(
                {77, QStringLiteral("TForm2"), QStringLiteral("Tessera Sanitaria/Codice Fiscale"), c.closesWhenAsked});
            // A window of another program with the same title is not the old version.
            desktopWindows->windows.push_back(
                {78, QStringLiteral("Firefox"), QStringLiteral("Tessera Sanitaria/Codice Fiscale"), true});
        }
        Start();
        QCoreApplication::processEvents();
        size_t questions = 0;
        for (const QString& q : dialogs->asked)
            if (q.startsWith(QStringLiteral("ATTENZIONE: Una vecchia versione di Tessera Sanitaria")))
                ++questions;
        EXPECT_EQ(questions, c.questions);
        // In these rows there is one close request per Retry, always to id 77. Window 78 has the
        // same title and never receives one.
        EXPECT_EQ(desktopWindows->closeRequests, std::vector<unsigned long>(c.closeRequests, 77));
        EXPECT_EQ(quits, c.quits);
    }
}

// With WAYLAND_DISPLAY set, the dialog has a hint label, and SetName puts that profile's shell
// command at its end. The braces destroy this dialog before the variables are removed; a new
// dialog after that has no label.
TEST(HotKeyDialogTest, waylandSessionShowsTheCommandToBind) {
    App();
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    {
        TDlgShortCut dlg;
        ASSERT_NE(dlg.DesktopKeysHint(), nullptr);
        dlg.SetName("Sala Prelievi");
        const QString hint = dlg.DesktopKeysHint()->text();
        EXPECT_TRUE(hint.startsWith("In una sessione Wayland i tasti rapidi globali si assegnano nelle impostazioni "
                                    "della tastiera del desktop"))
            << hint.toStdString();
        EXPECT_TRUE(hint.endsWith("--profile \"Sala Prelievi\"")) << hint.toStdString();
    }
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("XDG_SESSION_TYPE");
    TDlgShortCut x11;
    EXPECT_EQ(x11.DesktopKeysHint(), nullptr);
}

// Builds a failed result of the given kind whose message is its log line.
TOutputResult Failed(const std::string& message, TOutputResult::Kind kind) {
    return {kind, false, message};
}
// The output named by the log line's prefix.
TOutputResult Failed(const std::string& message) {
    // rfind(prefix, 0) == 0 is a starts-with test. "UDP..." gives Udp, "FILE..." gives File, and
    // any other text, such as "TCP ERROR: ...", falls back to Tcp.
    return Failed(message, message.rfind("UDP", 0) == 0    ? TOutputResult::Kind::Udp
                           : message.rfind("FILE", 0) == 0 ? TOutputResult::Kind::File
                                                           : TOutputResult::Kind::Tcp);
}
// Successful results carry no message; the kind defaults to Tcp.
TOutputResult Succeeded(TOutputResult::Kind kind = TOutputResult::Kind::Tcp) {
    return {kind, true, {}};
}

// A fake clock, set before each Report, drives the alarm. There is a balloon at 2000. None comes
// at 30000 or 61999, which is 59999 ms after the first, under a minute. Another comes at 62600,
// over a minute after the first and after the image went back to Normal.
TEST(OutputAlarmTest, failuresShowTheErrorImageAndAtMostOneBalloonAMinute) {
    using Image = TOutputAlarm::TReaction::Image;
    int64_t now = 1000;
    TOutputAlarm alarm([&now] { return now; });
    struct Step {
        int64_t at;
        TOutputResult result;
        Image image;
        QString balloon;
    } steps[] = {
        {1000, Succeeded(), Image::Keep, {}},
        {2000, Failed("TCP ERROR: connessione rifiutata"), Image::Error,
         "Invio TCP non riuscito (connessione rifiutata). Controllare che il programma che riceve i dati sia avviato "
         "e l'indirizzo nella pagina TCP"},
        {30000, Failed("TCP ERROR: connessione rifiutata"), Image::Error, {}},
        {61999, Failed("FILE SAVE ERROR: disco pieno"), Image::Error, {}},
        // Each failed output must deliver again before the image is normal.
        {62000, Succeeded(TOutputResult::Kind::File), Image::Keep, {}},
        {62000, Succeeded(), Image::Normal, {}},
        {62500, Succeeded(), Image::Keep, {}},
        {62600, Failed("UDP ERROR: rete irraggiungibile"), Image::Error,
         "Invio UDP non riuscito (rete irraggiungibile). Controllare la rete e l'indirizzo nella pagina UDP"},
        {70000, Failed("UDP ERROR: rete irraggiungibile"), Image::Error, {}},
    };
    for (const Step& s : steps) {
        now = s.at;
        // Report says what to do now. Keep leaves the icon as it is, Error and Normal change it,
        // and balloon holds the text to show, empty when there is none.
        const auto r = alarm.Report(s.result);
        EXPECT_EQ(r.image, s.image) << s.at;
        EXPECT_EQ(r.balloon, s.balloon) << s.at;
    }
    // The UDP failure at 70000 is never followed by a UDP success, so the alarm ends up failing.
    EXPECT_TRUE(alarm.Failing());
}

// One read reaches every output: the file and UDP deliveries that succeed
// beside a failing TCP one must not take its error image away.
TEST(OutputAlarmTest, onlyTheFailedOutputsOwnSuccessEndsItsAlarm) {
    using Image = TOutputAlarm::TReaction::Image;
    using Kind = TOutputResult::Kind;
    // The clock never moves; this test checks only the image, Failing and LastFailure.
    TOutputAlarm alarm([] { return int64_t{0}; });
    const struct {
        TOutputResult result;
        Image image;
        bool failing;
        const char* hint;
    } steps[] = {
        {Succeeded(Kind::Udp), Image::Keep, false, ""},
        {Failed("TCP ERROR: rifiutata", Kind::Tcp), Image::Error, true, "TCP ERROR: rifiutata"},
        {Succeeded(Kind::File), Image::Keep, true, "TCP ERROR: rifiutata"},
        {Succeeded(Kind::Udp), Image::Keep, true, "TCP ERROR: rifiutata"},
        {Failed("FILE SAVE ERROR: pieno", Kind::File), Image::Error, true, "FILE SAVE ERROR: pieno"},
        {Succeeded(Kind::File), Image::Keep, true, "TCP ERROR: rifiutata"},
        {Succeeded(Kind::Tcp), Image::Normal, false, ""},
    };
    int i = 0;
    for (const auto& s : steps) {
        const auto r = alarm.Report(s.result);
        EXPECT_EQ(r.image, s.image) << "step " << i;
        EXPECT_EQ(alarm.Failing(), s.failing) << "step " << i;
        // LastFailure names an output that is still failing. Once a file success clears the file
        // failure, the hint goes back to the TCP message, which is still open.
        EXPECT_EQ(alarm.LastFailure(), QString::fromLatin1(s.hint)) << "step " << i;
        ++i;
    }
}

class OutputTrayTest : public WindowFixture {};

// In the window, the first TCP failure sets tray image 1, puts the log line into the hint after
// "Varlisk3 - " and shows one notice. An immediate repeat adds no notice.
TEST_F(OutputTrayTest, failingOutputTurnsTheIconAndTheNextSuccessRestoresIt) {
    TfrmMainVarlisk& w = Start();
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    w.OnOutputResult(Failed("TCP ERROR: connessione a 127.0.0.1:9 non riuscita"));
    EXPECT_EQ(w.Tray().TrayImage(), 1);
    EXPECT_EQ(w.Tray().TrayHint(), "Varlisk3 - TCP ERROR: connessione a 127.0.0.1:9 non riuscita");
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.at(0).at(1).toString(),
              "Invio TCP non riuscito (connessione a 127.0.0.1:9 non riuscita). Controllare che il programma che "
              "riceve i dati sia avviato e l'indirizzo nella pagina TCP");
    w.OnOutputResult(Failed("TCP ERROR: connessione a 127.0.0.1:9 non riuscita"));
    EXPECT_EQ(notices.size(), 1);
    // The magnetic reader's tick keeps the error image while the output
    // fails, also when the other outputs of the read succeed.
    w.OnOutputResult(Succeeded(TOutputResult::Kind::File));
    w.OnOutputResult(Succeeded(TOutputResult::Kind::Udp));
    w.RefreshStatusAndLog();
    EXPECT_EQ(w.Tray().TrayImage(), 1);
    // Only the TCP success brings back image 0 and the bare "Varlisk3" hint.
    w.OnOutputResult(Succeeded());
    EXPECT_EQ(w.Tray().TrayImage(), 0);
    EXPECT_EQ(w.Tray().TrayHint(), "Varlisk3");
}

// A device error must outlast output results. A later output failure and success leave its hint
// and its error image as they were.
TEST_F(OutputTrayTest, successDoesNotHideADeviceError) {
    TfrmMainVarlisk& w = Start();
    w.Manager().Cfg.selectedreader = "Lettore scollegato";
    w.StartReading();
    // One TimerCns poll after StartReading, with this reader selected, puts a SMARTCARD#1 error
    // into the hint.
    w.Manager().TimerCns();
    const QString deviceHint = w.Tray().TrayHint();
    ASSERT_TRUE(deviceHint.startsWith("Varlisk3 - ERRORE lettore SMARTCARD#1: ")) << deviceHint.toStdString();
    w.OnOutputResult(Failed("UDP ERROR: x"));
    w.OnOutputResult(Succeeded());
    EXPECT_EQ(w.Tray().TrayImage(), 1);
    EXPECT_EQ(w.Tray().TrayHint(), deviceHint);
}

// A worker's report crosses to the main thread before the manager raises it.
struct RecordingOutputs : FakeOutputs {
    // The handler the manager installs is kept, so the test can call it from any thread, as a
    // worker would.
    std::function<void(const TOutputResult&)> handler;
    void SetResultHandler(std::function<void(const TOutputResult&)> h) override { handler = std::move(h); }
};

// The handler runs on a worker thread. The manager must post the result and raise OnOutputResult
// only when this thread processes events.
TEST_F(OutputTrayTest, managerRaisesWorkerResultsInItsOwnThread) {
    auto outputs = std::make_shared<RecordingOutputs>();
    TCollaborators c;
    c.outputs = outputs;
    auto manager = std::make_unique<TTSManager>(c);
    std::vector<std::pair<bool, QThread*>> raised;
    manager->OnOutputResult = [&raised](TTSManager&, const TOutputResult& r) {
        raised.emplace_back(r.ok, QThread::currentThread());
    };
    ASSERT_TRUE(outputs->handler);
    std::thread worker([&] { outputs->handler(Failed("FILE SAVE ERROR: x")); });
    worker.join();
    // Nothing is raised before events run, which shows the result was posted and not delivered on
    // the worker thread.
    EXPECT_TRUE(raised.empty());
    QCoreApplication::processEvents();
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_FALSE(raised[0].first);
    EXPECT_EQ(raised[0].second, QThread::currentThread());

    // Reports of a manager that is gone go nowhere.
    std::thread late([&] { outputs->handler(Succeeded()); });
    late.join();
    // Destroying the manager clears the handler it set. A result posted earlier is dropped instead
    // of reaching the manager that is gone.
    manager.reset();
    EXPECT_FALSE(outputs->handler);
    QCoreApplication::processEvents();
    // Still one entry: the late success was thrown away.
    EXPECT_EQ(raised.size(), 1u);
}

// /STATUS has a line for an output only while its deliveries fail, so the
// pages that parse the readers' three lines see no change on a healthy desk.
TEST_F(OutputTrayTest, statusHasALineForAFailingOutputOnlyWhileItFails) {
    // The factory records the fake server it creates, so the test can read the status the manager
    // gives it.
    auto outputs = std::make_shared<RecordingOutputs>();
    FakeHttpServer* server = nullptr;
    TCollaborators c;
    c.outputs = outputs;
    c.httpServer = [&server]() -> std::unique_ptr<IHttpServer> {
        auto s = std::make_unique<FakeHttpServer>();
        server = s.get();
        return s;
    };
    auto manager = std::make_unique<TTSManager>(c);
    manager->Cfg.httpServer = true;
    // Starting with httpServer on creates the server through the factory.
    manager->Start();
    ASSERT_NE(server, nullptr);
    const std::string readers = manager->StatusReadersText();
    // The readers' part has three lines, so two newlines. Output lines are added after it, each
    // preceded by "\r\n".
    EXPECT_EQ(std::count(readers.begin(), readers.end(), '\n'), 2);
    struct Step {
        TOutputResult result;
        std::string status;
    };
    const Step steps[] = {
        {Failed("TCP ERROR: troppi invii in attesa, letture non inviate"), readers + "\r\nTCP: ERROR"},
        {Failed("FILE SAVE ERROR: x", TOutputResult::Kind::File), readers + "\r\nTCP: ERROR\r\nFILE: ERROR"},
        {Succeeded(TOutputResult::Kind::Udp), readers + "\r\nTCP: ERROR\r\nFILE: ERROR"},
        {Succeeded(), readers + "\r\nFILE: ERROR"},
        {Succeeded(TOutputResult::Kind::File), readers},
    };
    // Each result takes the same posted path as a worker's, so events must run before the status
    // is compared.
    for (const Step& step : steps) {
        outputs->handler(step.result);
        QCoreApplication::processEvents();
        // Each output's line stays until a success of its own kind. The UDP success leaves both
        // lines; the TCP success drops only the TCP line.
        EXPECT_EQ(server->status, step.status) << step.result.message;
    }
    outputs->handler(Failed("UDP ERROR: x", TOutputResult::Kind::Udp));
    QCoreApplication::processEvents();
    EXPECT_EQ(server->status, readers + "\r\nUDP: ERROR");
    // Started again (new settings): nothing counts as failing.
    manager->Start();
    // Start writes the status itself, so no event processing is needed before this check.
    EXPECT_EQ(server->status, readers);
}

// The port comes from a listening server that is then closed, so a connection there is refused.
// The worker must report one failed Tcp result whose message starts with "TCP ERROR: ".
TEST(OutputWorkersResultTest, aRefusedConnectionIsReportedWithItsLogLine) {
    App();
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const uint16_t port = closed.serverPort();
    closed.close(); // nothing listens there any more
    TOutputWorkers workers;
    std::mutex lock;
    std::vector<TOutputResult> results;
    // The handler runs on a worker thread, so results is guarded by the mutex, including when it
    // is read after the wait.
    workers.SetResultHandler([&](const TOutputResult& r) {
        std::lock_guard g(lock);
        results.push_back(r);
    });
    workers.Start(TOutputKind::Tcp, {.target = "127.0.0.1", .port = port, .text = "dati"});
    // WaitForWorkers blocks for up to 15000 ms; the lock is taken only after it returns.
    ASSERT_TRUE(workers.WaitForWorkers(15000));
    std::lock_guard g(lock);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, TOutputResult::Kind::Tcp);
    EXPECT_FALSE(results[0].ok);
    EXPECT_EQ(results[0].message.rfind("TCP ERROR: ", 0), 0u) << results[0].message;
}

} // namespace

namespace {

// A magnetic reader whose port cannot be opened, and a desktop that notes
// what the HTTP server and the poll timer were doing when a message appeared.
struct RefusingBadgeReader : FakeBadgeReader {
    // The base class records the state first. Only turning the reader on throws; turning it off
    // does not.
    void SetActive(bool a) override {
        FakeBadgeReader::SetActive(a);
        if (a)
            throw std::runtime_error("Permesso negato su /dev/ttyUSB0");
    }
};

struct WatchingDesktop : FakeDesktop {
    std::function<std::string()> state;
    std::vector<std::string> states;
    // Each shown message is stored with the state the test reports at that moment, or an empty
    // string when no state function is set.
    void MyShowMessage(const std::string& amsg) override {
        FakeDesktop::MyShowMessage(amsg);
        states.push_back(state ? state() : std::string());
    }
};

class StartErrorsTest : public WindowFixture {};

// Start-up errors, here a serial port that cannot be opened, are logged at once but shown only
// after StartUp returns and events run. By then the HTTP server is running. A later StartReading
// shows exactly one message again in the same way.
TEST_F(StartErrorsTest, startErrorsWaitUntilEverythingIsOpenAndShowOnce) {
    WatchingDesktop watching;
    watching.dataPath = dataPath;
    SetOSInterface(&watching);
    TTSCfg c;
    DefaultConfig(c);
    c.usebru = true;
    c.selectedcom = "/dev/ttyUSB0";
    c.httpServer = true;
    c.httpport = 8080;
    SaveConfig(c, dataPath);
    TMainWindowOptions o = Options();
    o.collaborators.badgeReader = [] { return std::make_unique<RefusingBadgeReader>(); };
    window = std::make_unique<TfrmMainVarlisk>(std::move(o));
    // Looks at the fixture's http fake and reports "http" only if it exists and is running at the
    // moment a message is shown.
    watching.state = [this] { return std::string(http && http->running ? "http" : "-"); };
    window->StartUp();
    // StartUp itself must not show a message.
    EXPECT_TRUE(watching.messages.empty()) << "shown while starting";
    const auto log = LogMessages();
    EXPECT_NE(std::find(log.begin(), log.end(), "ERROR: Permesso negato su /dev/ttyUSB0"), log.end());

    // The deferred message appears on the next round of events, and the state stored with it shows
    // the HTTP server was already up.
    QCoreApplication::processEvents();
    ASSERT_EQ(watching.messages, std::vector<std::string>{"Permesso negato su /dev/ttyUSB0"});
    EXPECT_EQ(watching.states, std::vector<std::string>{"http"});

    // Saving starts again: again one message, after the start.
    watching.messages.clear();
    window->StartReading();
    EXPECT_TRUE(watching.messages.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(watching.messages.size(), 1u);
    window.reset();
    // The fixture's own desktop is restored once the window that used the watching one has been
    // destroyed.
    SetOSInterface(&desktop);
}

} // namespace
