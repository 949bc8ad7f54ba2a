#include "BadgeTestSupport.h"

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/prctl.h>
#include <sys/resource.h>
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

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool HoldsOpen(long long pid, const std::string& link) {
    std::error_code ec;
    const auto target = std::filesystem::canonical(link, ec);
    if (ec)
        return false;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fdDir, ec)) {
        std::error_code rc;
        if (std::filesystem::read_symlink(entry.path(), rc) == target)
            return true;
    }
    return false;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        ++n;
    return n;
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
    const pid_t parent = ::getpid();
    fPid = ::fork();
    if (fPid == 0) {
        // socat ends with the test even when the test cannot clean up (a
        // timeout's SIGKILL, a sanitizer's abort): no stray relay is left.
        // The signal comes when the thread that forked ends, so Start is for
        // the test's main thread. The check after prctl catches a test that
        // died between fork and prctl.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        // socat relays the "line": it must not stall while the program reads.
        ::setpriority(PRIO_PROCESS, 0, -10);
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

bool LinePacer::Write(int fd, const std::string& bytes) {
    using namespace std::chrono;
    std::uniform_int_distribution<size_t> piece(1, 6);
    std::uniform_int_distribution<int> holdBack(0, 9);
    std::uniform_int_distribution<int> latencyUs(0, 10000);
    auto next = steady_clock::now();
    size_t i = 0;
    while (i < bytes.size()) {
        // Mostly the one to three bytes a read returns at this speed.
        const size_t len = std::min(bytes.size() - i, std::min(piece(fRng), piece(fRng)));
        const ssize_t n = ::write(fd, bytes.data() + i, len);
        if (n != static_cast<ssize_t>(len))
            return false;
        i += len;
        next += kByteTime * static_cast<int>(len);
        if (holdBack(fRng) == 0)
            next += microseconds(latencyUs(fRng));
        std::this_thread::sleep_until(next);
    }
    return true;
}

PacedSender::PacedSender(int fd, uint32_t seed, std::vector<Item> items) {
    fThread = std::thread([this, fd, seed, items = std::move(items)] {
        // A line never stalls: keep this writer ahead of whatever else the
        // machine runs (allowed for root, as CI runs; harmless otherwise).
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);
        LinePacer pacer(seed);
        for (const auto& item : items) {
            const bool written = item.oneWrite ? ::write(fd, item.bytes.data(), item.bytes.size()) ==
                                                     static_cast<ssize_t>(item.bytes.size())
                                               : pacer.Write(fd, item.bytes);
            if (!written) {
                fOk = false;
                break;
            }
            std::this_thread::sleep_for(item.pauseAfter);
        }
        fDone = true;
    });
}

PacedSender::~PacedSender() {
    if (fThread.joinable())
        fThread.join();
}

} // namespace varlisk::test
