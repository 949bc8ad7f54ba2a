#pragma once

// "varlisk3-cli serve" as a kiosk runs it, for tests with a serial reader on
// a socat pty: a private data folder holding the settings the test wrote, a
// folder for the file output, and the program's log. Header only: the tests
// that use it link the manager and the pty helpers, the others need neither.

#include "badge/BadgeTestSupport.h"
#include "manager/Config.h"
#include "manager/ConfigFiles.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QProcess>
#include <QStringList>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace varlisk::test {

class ServeOnPtyTest : public ::testing::Test {
protected:
    // The file output on, to outDir; no chip reader, no typing, names as
    // the card gives them and no pause between reads. The test points its
    // reader at socat.ReaderPath().
    void SetUp() override {
        ASSERT_TRUE(socat.Start());
        outDir = home.Root() + "/letture";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(outDir)));
        dataPath = home.Root() + "/data/Orvel/";
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dataPath)));
        cfg.usesmartcard = false;
        cfg.sendemutas = false;
        cfg.klowercase = false;
        cfg.usetimerinterread = false;
        cfg.savefile = true;
        cfg.filefolder = outDir;
    }
    void TearDown() override {
        if (serve.state() != QProcess::NotRunning) {
            serve.kill();
            serve.waitForFinished(10000);
        }
    }

    // Saves cfg and starts serve, until it holds the reader's pty open.
    // wrapper: a command that runs serve (prlimit with its options), or none.
    void StartServe(const QStringList& wrapper = {}) {
        SaveConfig(cfg, dataPath);
        const QString cli = QString::fromStdString(BinaryDir() + "/src/varlisk3-cli");
        if (wrapper.isEmpty())
            serve.start(cli, {"serve"});
        else
            serve.start(wrapper.front(), wrapper.mid(1) + QStringList{cli, "serve"});
        ASSERT_TRUE(serve.waitForStarted(10000));
        ASSERT_TRUE(WaitFor([&] { return HoldsOpen(serve.processId(), socat.ReaderPath()); }))
            << "serve never opened " << socat.ReaderPath() << "\n"
            << Log();
    }
    // SIGTERM is how a service manager ends it: a clean stop, status 0.
    void StopServe() {
        ::kill(static_cast<pid_t>(serve.processId()), SIGTERM);
        ASSERT_TRUE(serve.waitForFinished(20000));
        EXPECT_EQ(serve.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(serve.exitCode(), 0) << Log();
        const std::string log = Log();
        EXPECT_NE(log.find(" Stop\n"), std::string::npos) << log;
    }
    // Everything serve has written on standard error so far (its log, UTF-8).
    std::string Log() {
        serve.waitForReadyRead(0);
        stderrText += serve.readAllStandardError().toStdString();
        return stderrText;
    }
    // The file's text once it is expected (or when waiting ends).
    static std::string WaitForFile(const std::string& path, const std::string& expected) {
        WaitFor([&] { return std::filesystem::exists(path) && ReadFile(path) == expected; });
        return std::filesystem::exists(path) ? ReadFile(path) : "<manca " + path + ">";
    }

    ScopedDataHome home;
    SocatPair socat;
    TTSCfg cfg;
    std::string outDir, dataPath, stderrText;
    QProcess serve;
};

} // namespace varlisk::test
