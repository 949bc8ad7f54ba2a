#pragma once

// Helpers shared by the badge tests: a Qt application for posted messages,
// an event pump with a bound, and a socat pty pair standing in for the reader.

#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

namespace varlisk::test {

// Creates the process's QCoreApplication on first use.
void EnsureApp();

// Pumps the main thread's events until pred() holds or the bound runs out;
// returns pred(). The bound only keeps a broken test from hanging.
bool PumpUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = std::chrono::seconds(10));
// Pumps for a while, for "nothing more arrives" checks.
void PumpFor(std::chrono::milliseconds span);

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

private:
    QTemporaryDir fDir;
    std::string fA, fB;
    pid_t fPid = -1;
    int fWriteFd = -1;
};

} // namespace varlisk::test
