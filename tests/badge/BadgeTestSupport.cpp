#include "BadgeTestSupport.h"

#include <QCoreApplication>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace varlisk::test {

void EnsureApp() {
    static int argc = 1;
    static char name[] = "badge_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void PumpFor(std::chrono::milliseconds span) {
    PumpUntil([] { return false; }, span);
}

SocatPair::SocatPair() {
    fA = (fDir.path() + "/reader").toStdString();
    fB = (fDir.path() + "/device").toStdString();
}

SocatPair::~SocatPair() {
    Stop();
}

bool SocatPair::Start() {
    Stop();
    fPid = ::fork();
    if (fPid == 0) {
        const std::string a = "pty,raw,echo=0,link=" + fA;
        const std::string b = "pty,raw,echo=0,link=" + fB;
        ::execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (fPid < 0)
        return false;
    struct stat st {};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::stat(fA.c_str(), &st) != 0 || ::stat(fB.c_str(), &st) != 0) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    fWriteFd = ::open(fB.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    return fWriteFd >= 0;
}

void SocatPair::Stop() {
    if (fWriteFd >= 0)
        ::close(fWriteFd);
    fWriteFd = -1;
    if (fPid > 0) {
        ::kill(fPid, SIGTERM);
        int status = 0;
        ::waitpid(fPid, &status, 0);
    }
    fPid = -1;
    // socat removes its links on a clean exit; make sure of it either way.
    ::unlink(fA.c_str());
    ::unlink(fB.c_str());
}

bool SocatPair::Send(const std::string& bytes) {
    if (fWriteFd < 0)
        return false;
    const ssize_t n = ::write(fWriteFd, bytes.data(), bytes.size());
    return n == static_cast<ssize_t>(bytes.size());
}

} // namespace varlisk::test
