/*
 * Builds main-window tests on shared objects: one process-wide application, a desktop that records
 * messages, and dialogs that answer from a queued script. WindowFixture creates a data folder
 * under a scoped home and installs the desktop as the OS interface. Options() wires the shared
 * card world, outputs, keyboard, hot keys and desktop windows into a TMainWindowOptions. Tests
 * call Start() to build and start a window, then inspect the fixture's members to see what it did.
 * TearDown and the member order destroy the window before the objects it was given.
 */
#pragma once

// A main window wired to fakes: collaborators from the manager tests, a
// dialog double that answers from a script and records what it was asked,
// a desktop double that records message boxes, and fake hot keys and
// desktop windows.

#include "DesktopFakes.h"
#include "manager/ConfigFiles.h"
#include "manager/Fakes.h"
#include "support/TestSupport.h"
#include "system/Cp1252.h"
#include "system/Log.h"
#include "system/OSInterface.h"
#include "ui/Application.h"
#include "ui/CardLogPages.h"
#include "ui/EditingLock.h"
#include "ui/MainWindow.h"
#include "ui/ProfileMenu.h"
#include "ui/SettingsPages.h"
#include "ui/TrayPresence.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace varlisk::test {

// The template editors by output (each its row's editorPage), as the tests name them.
inline constexpr int edKeyboard = static_cast<int>(EditorOf(TOutputKind::Keyboard));
inline constexpr int edFile = static_cast<int>(EditorOf(TOutputKind::File));
inline constexpr int edTcp = static_cast<int>(EditorOf(TOutputKind::Tcp));
inline constexpr int edHttp = static_cast<int>(EditorOf(TOutputKind::Http));
inline constexpr int edUdp = static_cast<int>(EditorOf(TOutputKind::Udp));

// argc and argv are static because QApplication keeps references to them for its whole life. The
// application is created once on the first call and reused by every test.
inline QApplication& App() {
    static int argc = 1;
    static char name[] = "ui_test";
    static char* argv[] = {name, nullptr};
    static TVarliskApplication* app = [] {
        auto* a = new TVarliskApplication(argc, argv);
        // Without this, closing the last window of one test would end the event loop the next
        // tests rely on.
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *app;
}

// Questions are answered from a queue filled by the test; file, folder and password requests
// return whatever the test put in the fields.
struct FakeDialogs : IUserDialogs {
    std::deque<QMessageBox::StandardButton> answers; // consumed in order; Cancel when empty
    std::vector<QString> asked;                      // every question's text
    std::vector<QString> informed;                   // every plain message
    std::vector<QString> informedWithoutWaiting;     // every message that does not wait
    QString saveFile, openFile, folder;
    QString password;
    bool passwordOk = true;

    // The text is recorded before the queue is checked, so a question answered with the default
    // Cancel still shows up in asked.
    QMessageBox::StandardButton Ask(QWidget*, QMessageBox::Icon, const QString& text,
                                    QMessageBox::StandardButtons) override {
        asked.push_back(text);
        if (answers.empty())
            return QMessageBox::Cancel;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
    void Inform(QWidget*, const QString& text) override { informed.push_back(text); }
    void InformWithoutWaiting(const QString& text) override { informedWithoutWaiting.push_back(text); }
    QString SaveBackupFileName(QWidget*) override { return saveFile; }
    QString OpenBackupFileName(QWidget*) override { return openFile; }
    QString ChooseFolder(QWidget*, const QString&) override { return folder; }
    // Hands back the scripted password through p; passwordOk set to false acts as if the user
    // cancelled the prompt.
    bool AskPassword(QWidget*, QString& p) override {
        p = password;
        return passwordOk;
    }
};

// Collects every MyShowMessage text, which is where ShowApplicationError's messages can be
// checked. Window activation always reports success, and focus is whatever the test sets.
struct FakeDesktop : TTS_OSInterface {
    std::vector<std::string> messages;
    bool focused = false;
    std::string dataPath;
    bool ForceForegroundWindow(WindowHandle) override { return true; }
    bool ActivateWindow(WindowHandle) override { return true; }
    void MyShowMessage(const std::string& amsg) override { messages.push_back(amsg); }
    std::string GetDataPath() override { return dataPath; }
    bool AmIFocused() override { return focused; }
};

// Everything one window test needs, torn down in order.
class WindowFixture : public ::testing::Test {
protected:
    // App() comes first because no widget can exist without the application. The log is drained so
    // lines from earlier tests are not seen. dataPath ends in '/' because tests append file names
    // to it directly, as with dataPath + "forceprofile.txt".
    void SetUp() override {
        App();
        CreateProgramLog();
        DrainLog();
        dataPath = QDir(home.Root().c_str()).filePath("data/Orvel/").toStdString();
        QDir().mkpath(QString::fromStdString(dataPath));
        desktop.dataPath = dataPath;
        SetOSInterface(&desktop);
        // A new card world per test, so cards and readers put in by one test do not carry over.
        world = std::make_shared<FakeSmartCardWorld>();
        http = nullptr;
    }

    // The window goes before the OS interface is cleared, so its destruction still runs with the
    // desktop installed.
    void TearDown() override {
        window.reset();
        SetOSInterface(nullptr);
        DrainLog();
    }

    // The reader factory captures a copy of world, so every reader the window creates sees the
    // cards the test puts in later. The HTTP factory records a raw pointer to the server it hands
    // over, which the window then owns.
    TMainWindowOptions Options() {
        TMainWindowOptions o;
        auto w = world;
        o.collaborators.smartCardReaders = [w](int n) -> std::unique_ptr<ISmartCardReader> {
            return std::make_unique<FakeSmartCardReader>(n, w);
        };
        o.collaborators.httpServer = [this]() -> std::unique_ptr<IHttpServer> {
            auto s = std::make_unique<FakeHttpServer>();
            http = s.get();
            return s;
        };
        o.collaborators.outputs = outputs;
        o.collaborators.keyboard = keyboard;
        o.collaborators.beep = [] {};
        o.dialogs = dialogs;
        o.dataPath = dataPath;
        o.hotKeys = hotKeys;
        o.desktopWindows = desktopWindows;
        o.trayAvailable = [] { return true; };
        o.executablePath = QStringLiteral("/opt/varlisk3/bin/varlisk3");
        o.quit = [this] { ++quits; };
        // Zero keeps the start-up notice from waiting, so Start() returns without delay.
        o.startNoticeWaitMs = 0;
        return o;
    }

    // A window after its start-up, as the program has it.
    TfrmMainVarlisk& Start() {
        window = std::make_unique<TfrmMainVarlisk>(Options());
        window->StartUp();
        return *window;
    }

    // Ends the window of this "run"; the data folder stays for the next Start.
    void Restart() {
        // The old window is destroyed before the new one is built, so the new one reads the same
        // data folder the old one left.
        window.reset();
        Start();
    }

    std::vector<std::string> DrainLog() {
        std::vector<std::string> lines;
        TSGetLogs(lines);
        return lines;
    }

    // Log lines without their time stamp ("dd/mm/yyyy hh:nn:ss ").
    std::vector<std::string> LogMessages() {
        // Cuts the 20-character stamp ("dd/mm/yyyy" plus a blank, "hh:nn:ss" plus a blank); lines
        // of 20 characters or fewer are kept whole.
        std::vector<std::string> out;
        for (const auto& l : DrainLog())
            out.push_back(l.size() > 20 ? l.substr(20) : l);
        return out;
    }

    bool ConfigFileExists() const { return QFile::exists(QString::fromStdString(ConfigFileName(dataPath))); }

    // Loads the config the window saved, independently of the window's in-memory copy.
    TTSCfg ReadConfigFromDisk() const {
        TTSCfg c;
        LoadConfig(c, dataPath);
        return c;
    }

    // Members are destroyed in reverse order. home, declared first, outlives everything that
    // writes under it, and window, declared last, is destroyed first, before the objects it holds.
    ScopedDataHome home;
    std::string dataPath;
    FakeDesktop desktop;
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    std::shared_ptr<FakeSmartCardWorld> world;
    std::shared_ptr<FakeOutputs> outputs = std::make_shared<FakeOutputs>();
    std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
    std::shared_ptr<FakeHotKeys> hotKeys = std::make_shared<FakeHotKeys>();
    std::shared_ptr<FakeDesktopWindows> desktopWindows = std::make_shared<FakeDesktopWindows>();
    // Not owned: it points at the server the window created, and stays null until the window asks
    // for one.
    FakeHttpServer* http = nullptr;
    int quits = 0;
    std::unique_ptr<TfrmMainVarlisk> window;
};

} // namespace varlisk::test
