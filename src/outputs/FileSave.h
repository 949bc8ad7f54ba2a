#pragma once

// File output: the text of one read written to a file, replacing it through a
// temporary file or appending to it. Paths are Windows-1252 texts like every
// other text the manager hands over; they become UTF-8 names on disk.

#include "manager/ReplaceFile.h"
#include "outputs/DeliveryQueue.h"

#include <memory>
#include <mutex>
#include <string>

namespace varlisk {

class TThreadTSFileSaveClient {
public:
    // How long a delivery waits for another program that holds the file locked.
    static constexpr int kLockWaitMs = 10000;

    TThreadTSFileSaveClient(std::string aFileName, std::string adatatowrite, bool aappend,
                            std::shared_ptr<TWorkerGroup> group = nullptr);

    // Queues the delivery behind the ones already in queue; returns at once.
    static void Create(std::string aFileName, std::string adatatowrite, bool aappend, TDeliveryQueue& queue,
                       TDeliveryDone done = nullptr);

    // The delivery itself; a failure becomes one "FILE SAVE ERROR: " log line, which
    // Failure() keeps. True when it succeeded.
    bool Execute();
    const std::string& Failure() const { return fFailure; }

    // Where a replacing delivery writes first, in the target's folder: the
    // target's name with unique (random, so that nobody can plant a link
    // under it in advance) and the extension ".ovx", or ".ov1" when the
    // target's own extension is ".ovx" in any case, so the two never meet.
    static std::string TemporaryFileName(const std::string& fileName, const std::string& unique);

    // A failure line as standard error and the journal may keep it: the
    // file's own name, which the template may build from the card, becomes
    // "\x85" wherever it starts a path component.
    static std::string WithoutFileName(const std::string& message, const std::string& fileName);

private:
    std::string fFailure;
    // The OS part (FileSavePosix.cpp, FileSaveWin32.cpp): throws
    // std::runtime_error with the Italian reason.
    void Save();
#ifndef _WIN32
    // dir: the target's folder, opened; name: the target's name in it.
    bool AppendTo(int dir, const std::string& name, const std::string& target);
    void ReplaceThrough(int dir, const std::string& name, const std::string& target);
    void LockExclusive(int fd, const std::string& shownName);
#else
    // Appends to the open, locked file (a HANDLE).
    void AppendLocked(void* file, const std::string& shown);
#endif
    // Deliveries of this process to the same file take turns.
    static std::mutex& TurnFor(const std::string& target);
    // Why replacing target failed, in the words of the step that failed.
    static std::string ReplaceFailure(const EReplaceStep& e, const std::string& target, const std::string& reason);

    std::string fFileName;
    std::string fdataTowrite;
    bool fappend;
    std::shared_ptr<TWorkerGroup> fGroup;
};

} // namespace varlisk
