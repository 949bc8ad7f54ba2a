#pragma once

// Helpers shared by the badge tests: a Qt application for posted messages,
// an event pump with a bound, and a socat pty pair standing in for the reader.

#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <sys/types.h>
#include <thread>

namespace varlisk::test {

// Creates the process's QCoreApplication on first use.
void EnsureApp();

// Pumps the main thread's events until pred() holds or the bound runs out;
// returns pred(). The bound only keeps a broken test from hanging.
bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = std::chrono::seconds(10));
// Pumps for a while, for "nothing more arrives" checks.
void PumpFor(std::chrono::milliseconds span);

// Waits (without pumping events) until pred() holds; false when the bound
// runs out first.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds bound = std::chrono::seconds(15));
// True when the process holds the terminal behind the link open: a program
// has opened its port.
bool HoldsOpen(long long pid, const std::string& link);
// How often part occurs in text.
size_t CountOf(const std::string& text, const std::string& part);

// socat pty,raw,echo=0,link=A pty,raw,echo=0,link=B: the program opens A,
// the test writes what the reader would send into B.
class SocatPair {
public:
    SocatPair();
    ~SocatPair();
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;

    const std::string& ReaderPath() const { return fA; } // what the program opens
    const std::string& DevicePath() const { return fB; } // where the "reader" writes
    bool Start();                                        // (re)starts socat at the same paths and waits for both links
    void Stop();                                         // ends socat; both links disappear
    bool Running() const { return fPid > 0; }
    // Writes the bytes into B in one write() call.
    bool Send(const std::string& bytes);
    int DeviceFd() const { return fWriteFd; }

private:
    QTemporaryDir fDir;
    std::string fA, fB;
    pid_t fPid = -1;
    int fWriteFd = -1;
};

// Writes into the device end of a pty the way a 9600-baud line delivers a
// reader's bytes: about one byte every 1.04 ms, in pieces cut at random
// places, now and then held back a little longer (a USB adapter's latency
// timer), never long enough to look like the end of a swipe.
class LinePacer {
public:
    static constexpr auto kByteTime = std::chrono::microseconds(1042);
    explicit LinePacer(uint32_t seed) : fRng(seed) {}
    // Blocks until every byte has been written.
    bool Write(int fd, const std::string& bytes);

private:
    std::mt19937 fRng;
};

// Paces a stream in a thread of its own, so the calling thread can keep
// pumping events and the program reads the bytes as they come.
class PacedSender {
public:
    // Each item is written paced, then the line stays quiet for its pause.
    struct Item {
        std::string bytes;
        std::chrono::milliseconds pauseAfter{0};
        bool oneWrite = false; // all at once, as a buffering adapter may hand them over
    };
    PacedSender(int fd, uint32_t seed, std::vector<Item> items);
    ~PacedSender();
    bool Done() const { return fDone; }
    bool Ok() const { return fOk; }

private:
    std::atomic<bool> fDone{false};
    std::atomic<bool> fOk{true};
    std::thread fThread;
};

} // namespace varlisk::test
