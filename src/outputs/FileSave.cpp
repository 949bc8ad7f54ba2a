#include "outputs/FileSave.h"

#include "outputs/NetHelpers.h"
#include "outputs/SystemErrors.h"
#include "system/Cp1252.h"
#include "system/Log.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varlisk {

namespace fs = std::filesystem;

namespace {

// Deliveries of this process to the same file take turns. Two targets that
// share a temporary name (card.txt and card.csv both write card.ovx) must take
// turns as well, so the turn is keyed by the temporary name.
std::mutex& TurnFor(const std::string& temp) {
    static std::array<std::mutex, 64> turns;
    return turns[std::hash<std::string>{}(temp) % turns.size()];
}

void WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category());
        }
        done += static_cast<size_t>(n);
    }
}

std::string Shown(const std::string& utf8Path) {
    return Utf8ToCp1252(utf8Path);
}

} // namespace

TThreadTSFileSaveClient::TThreadTSFileSaveClient(std::string aFileName, std::string adatatowrite, bool aappend,
                                                 std::shared_ptr<TWorkerGroup> group)
    : fFileName(std::move(aFileName)), fdataTowrite(std::move(adatatowrite)), fappend(aappend),
      fGroup(std::move(group)) {}

void TThreadTSFileSaveClient::Create(std::string aFileName, std::string adatatowrite, bool aappend,
                                     std::shared_ptr<TWorkerGroup> group, TDeliveryDone done) {
    auto worker =
        std::make_shared<TThreadTSFileSaveClient>(std::move(aFileName), std::move(adatatowrite), aappend, group);
    TWorkerGroup::StartDetached(group, "FILE SAVE ERROR: ", [worker, done = std::move(done)] {
        const bool ok = worker->Execute();
        if (done)
            done(ok, worker->Failure());
    });
}

std::string TThreadTSFileSaveClient::TemporaryFileName(const std::string& fileName) {
    fs::path p(fileName);
    const std::string ext = p.extension().string();
    p.replace_extension(::strcasecmp(ext.c_str(), ".ovx") == 0 ? ".ov1" : ".ovx");
    return p.string();
}

bool TThreadTSFileSaveClient::Execute() {
    fFailure.clear();
    if (fdataTowrite.empty())
        return true;
    try {
        Save();
        return true;
    } catch (const std::exception& e) {
        fFailure = std::string("FILE SAVE ERROR: ") + e.what();
        TSLog(fFailure);
    }
    return false;
}

void TThreadTSFileSaveClient::Save() {
    const std::string target = Cp1252ToUtf8(fFileName);
    const fs::path folder = fs::path(target).parent_path();
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec)
            throw std::runtime_error("impossibile creare la cartella " + Shown(folder.string()) + ": " +
                                     SystemErrorText(ec.value()));
    }
    const std::string temp = TemporaryFileName(target);
    std::lock_guard turn(TurnFor(temp));
    struct stat st {};
    if (fappend && ::stat(target.c_str(), &st) == 0 && AppendTo(target))
        return;
    ReplaceThrough(target, temp);
}

bool TThreadTSFileSaveClient::AppendTo(const std::string& target) {
    TUniqueFd fd(::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY));
    if (!fd.Valid()) {
        if (errno == ENOENT) // gone since we looked: a new file it is
            return false;
        throw std::runtime_error("impossibile aprire il file " + Shown(target) + ": " + SystemErrorText(errno));
    }
    LockExclusive(fd.Get(), Shown(target));
    try {
        WriteAll(fd.Get(), fdataTowrite);
    } catch (const std::system_error& e) {
        throw std::runtime_error("impossibile scrivere il file " + Shown(target) + ": " +
                                 SystemErrorText(e.code().value()));
    }
    if (::close(fd.Release()) != 0)
        throw std::runtime_error("impossibile scrivere il file " + Shown(target) + ": " + SystemErrorText(errno));
    return true;
}

void TThreadTSFileSaveClient::ReplaceThrough(const std::string& target, const std::string& temp) {
    TUniqueFd fd;
    // Another process doing the same dance may rename the temporary file away
    // while we wait for its lock: then the name is a new file and we start over.
    for (int attempt = 0;; ++attempt) {
        fd.Reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
        if (!fd.Valid())
            throw std::runtime_error("impossibile creare il file " + Shown(temp) + ": " + SystemErrorText(errno));
        LockExclusive(fd.Get(), Shown(temp));
        struct stat held {
        }, named{};
        if (::fstat(fd.Get(), &held) == 0 && ::stat(temp.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            break;
        if (attempt >= 10)
            throw std::runtime_error("impossibile creare il file " + Shown(temp) +
                                     ": file conteso da un altro programma");
    }
    try {
        if (::ftruncate(fd.Get(), 0) != 0)
            throw std::system_error(errno, std::generic_category());
        WriteAll(fd.Get(), fdataTowrite);
    } catch (const std::system_error& e) {
        // The target is untouched; a half-written temporary file would only mislead.
        ::unlink(temp.c_str());
        throw std::runtime_error("impossibile scrivere il file " + Shown(temp) + ": " +
                                 SystemErrorText(e.code().value()));
    }
    // Renaming over the target swaps the contents in one step, so a reader
    // never sees a half-written file. Done while the lock is held, so the next
    // writer of the temporary name finds a fresh file.
    if (::rename(temp.c_str(), target.c_str()) != 0)
        throw std::runtime_error("impossibile sostituire il file " + Shown(target) + ": " + SystemErrorText(errno));
    if (::close(fd.Release()) != 0)
        throw std::runtime_error("impossibile scrivere il file " + Shown(target) + ": " + SystemErrorText(errno));
}

void TThreadTSFileSaveClient::LockExclusive(int fd, const std::string& shownName) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(kLockWaitMs);
    const int cancelFd = fGroup ? fGroup->CancelFd() : -1;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            throw std::runtime_error("impossibile bloccare il file " + shownName + ": " + SystemErrorText(errno));
        if (steady_clock::now() >= deadline)
            throw std::runtime_error("il file " + shownName + " \xE8 bloccato da un altro programma");
        pollfd p{cancelFd, POLLIN, 0};
        if (::poll(&p, cancelFd >= 0 ? 1 : 0, 20) > 0)
            throw std::runtime_error("scrittura del file " + shownName + " interrotta alla chiusura del programma");
    }
}

} // namespace varlisk
