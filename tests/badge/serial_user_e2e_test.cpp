// The serial port as a normal user meets it: varlisk3-cli run with runuser by
// an account the test creates, on a socat pty whose group and mode the test
// sets the way distributions set them for serial devices.

#include "BadgeTestSupport.h"
#include "support/TestSupport.h"

#include <QFileInfo>
#include <QProcess>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace varlisk;

namespace {

const char* const kUser = "vkseriale";
const char* const kGroup = "vkporte"; // a group the user is not in, like dialout
const std::string kSwipe = "\x02%RSSMRA80A01H501UROSSI  MARIO?;80380001015678901238?\x03";

bool RunTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit &&
           (p.exitCode() == 0 || p.exitCode() == 9 /* useradd: already there */);
}

struct CliRun {
    int exitCode = -1;
    std::string out, err;
};

class SerialAsUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "creating a user needs root (CI runs as root)";
        ASSERT_TRUE(RunTool("useradd", {"-m", kUser}));
        ASSERT_TRUE(RunTool("groupadd", {"-f", kGroup}));
        ASSERT_TRUE(socat.Start());
        // The user reaches the pty through the folder of its link.
        ::chmod(QFileInfo(QString::fromStdString(socat.ReaderPath())).absolutePath().toLocal8Bit().constData(), 0755);
        SetDevice(0, 0666);
    }
    // Group and mode of the terminal behind the program's end of the pair.
    void SetDevice(gid_t gid, mode_t mode) {
        ASSERT_EQ(::chown(socat.ReaderPath().c_str(), 0, gid), 0);
        ASSERT_EQ(::chmod(socat.ReaderPath().c_str(), mode), 0);
    }
    // varlisk3-cli swipe as the user; sends the swipe once it listens.
    CliRun Swipe(bool sendSwipe) {
        QProcess p;
        p.start("runuser", {"-u", kUser, "--", QString::fromStdString(test::BinaryDir() + "/src/varlisk3-cli"), "swipe",
                            "--port", QString::fromStdString(socat.ReaderPath()), "--wait", "20"});
        if (!p.waitForStarted(10000))
            return {};
        std::string err;
        while (sendSwipe && err.find("In attesa") == std::string::npos && p.state() == QProcess::Running) {
            p.waitForReadyRead(200);
            err += p.readAllStandardError().toStdString();
        }
        if (sendSwipe && p.state() == QProcess::Running) {
            EXPECT_TRUE(socat.Send(kSwipe));
        }
        p.waitForFinished(30000);
        err += p.readAllStandardError().toStdString();
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput().toStdString(),
                err};
    }
    test::SocatPair socat;
};

} // namespace

TEST_F(SerialAsUser, aNormalUserOpensTheSamePortAgainAfterClosingIt) {
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const CliRun r = Swipe(true);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("CODIFSCALE=RSSMRA80A01H501U\n"), std::string::npos) << r.out << r.err;
    }
}

TEST_F(SerialAsUser, refusedAndBusyPortsSayWhatToDoInItalian) {
    const group* g = ::getgrnam(kGroup);
    ASSERT_NE(g, nullptr);
    const gid_t portGroup = g->gr_gid;
    const std::string path = socat.ReaderPath();
    struct Case {
        const char* what;
        std::function<int()> hold; // opens the port elsewhere; -1 when nothing does
        gid_t gid;
        mode_t mode;
        std::string message;
    };
    const Case cases[] = {
        {"device of a group the user is not in", [] { return -1; }, portGroup, 0660,
         "Permesso negato su " + path +
             ": aggiungere l'utente al gruppo vkporte (gruppo del dispositivo) e "
             "rientrare nella sessione"},
        {"another program holds the port's lock",
         [&] {
             const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
             ::flock(fd, LOCK_EX);
             return fd;
         },
         0, 0666, path + ": porta occupata da un altro programma"},
        {"another program opened the port exclusively",
         [&] {
             const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
             ::ioctl(fd, TIOCEXCL);
             return fd;
         },
         0, 0666, path + ": porta occupata da un altro programma"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetDevice(c.gid, c.mode);
        const int held = c.hold();
        const CliRun r = Swipe(false);
        if (held >= 0) {
            ::ioctl(held, TIOCNXCL);
            ::close(held);
        }
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Comm port"), std::string::npos) << r.err;
    }
    // Once nothing holds it and the mode allows it, the same user reads.
    SetDevice(0, 0666);
    EXPECT_EQ(Swipe(true).exitCode, 0);
}
