#include "outputs/FileSave.h"

#include "outputs/NetHelpers.h"
#include "system/Cp1252.h"
#include "system/Log.h"
#include "system/SystemErrors.h"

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
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varlisk {

namespace fs = std::filesystem;

namespace {

// Deliveries of this process to the same file take turns.
std::mutex& TurnFor(const std::string& target) {
    static std::array<std::mutex, 64> turns;
    return turns[std::hash<std::string>{}(target) % turns.size()];
}

// A part of a file name nobody can guess: in a folder others may write to,
// a name known in advance is a place to plant a link.
std::string UnpredictablePart() {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[12];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category());
        }
        got += static_cast<size_t>(n);
    }
    std::string s;
    for (unsigned char b : bytes)
        s += kChars[b % (sizeof kChars - 1)];
    return s;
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

std::string TThreadTSFileSaveClient::TemporaryFileName(const std::string& fileName, const std::string& unique) {
    fs::path p(fileName);
    const std::string ext = p.extension().string();
    p.replace_extension("." + unique + (::strcasecmp(ext.c_str(), ".ovx") == 0 ? ".ov1" : ".ovx"));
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
    std::lock_guard turn(TurnFor(target));
    struct stat st {};
    if (fappend && ::lstat(target.c_str(), &st) == 0 && AppendTo(target))
        return;
    ReplaceThrough(target);
}

bool TThreadTSFileSaveClient::AppendTo(const std::string& target) {
    // A link in the target's place could lead anywhere the user (or root,
    // for the reading service) may write: it is refused, not followed.
    TUniqueFd fd(::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.Valid()) {
        if (errno == ENOENT) // gone since we looked: a new file it is
            return false;
        if (errno == ELOOP)
            throw std::runtime_error("il file " + Shown(target) +
                                     " \xE8 un collegamento simbolico: per sicurezza non viene seguito");
        throw std::runtime_error("impossibile aprire il file " + Shown(target) + ": " + SystemErrorText(errno));
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        throw std::runtime_error("impossibile aprire il file " + Shown(target) + ": " + SystemErrorText(errno));
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error("il file " + Shown(target) + " non \xE8 un file normale");
    ::fcntl(fd.Get(), F_SETFL, O_APPEND);
    LockExclusive(fd.Get(), Shown(target));
    // Measured under the lock: what another writer added before stays.
    if (::fstat(fd.Get(), &st) != 0)
        throw std::runtime_error("impossibile aprire il file " + Shown(target) + ": " + SystemErrorText(errno));
    const off_t before = st.st_size;
    int error = 0;
    try {
        WriteAll(fd.Get(), fdataTowrite);
        if (::fsync(fd.Get()) != 0)
            error = errno;
    } catch (const std::system_error& e) {
        error = e.code().value();
    }
    if (error != 0) {
        // Half a record at the end would be read as a record by the program
        // that reads the file: the file goes back to what it was.
        [[maybe_unused]] const int rc = ::ftruncate(fd.Get(), before);
        throw std::runtime_error("impossibile scrivere il file " + Shown(target) + ": " + SystemErrorText(error));
    }
    if (::close(fd.Release()) != 0)
        throw std::runtime_error("impossibile scrivere il file " + Shown(target) + ": " + SystemErrorText(errno));
    return true;
}

void TThreadTSFileSaveClient::ReplaceThrough(const std::string& target) {
    const std::string folder = fs::path(target).parent_path().string();
    const std::string shownFolder = Shown(folder.empty() ? std::string(".") : folder);
    // The new file takes the place of the old one with its permissions (and,
    // for root, its owner); a new file gets the usual ones under the umask.
    struct stat old {};
    const bool replacing = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    TUniqueFd fd;
    std::string temp;
    for (int attempt = 0; attempt < 100 && !fd.Valid(); ++attempt) {
        temp = TemporaryFileName(target, UnpredictablePart());
        fd.Reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644));
        if (!fd.Valid() && errno != EEXIST)
            break;
    }
    if (!fd.Valid())
        throw std::runtime_error("impossibile creare un file temporaneo nella cartella " + shownFolder + ": " +
                                 SystemErrorText(errno));
    int error = 0;
    if (replacing) {
        // Best effort: when it fails the file simply stays root's.
        if (::geteuid() == 0) {
            [[maybe_unused]] const int rc = ::fchown(fd.Get(), old.st_uid, old.st_gid);
        }
        if (::fchmod(fd.Get(), old.st_mode & 07777) != 0)
            error = errno;
    }
    try {
        if (error == 0)
            WriteAll(fd.Get(), fdataTowrite);
    } catch (const std::system_error& e) {
        error = e.code().value();
    }
    // On the disk before it takes the target's place, or a crash could leave an empty file there.
    if (error == 0 && ::fsync(fd.Get()) != 0)
        error = errno;
    if (::close(fd.Release()) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        // The target is untouched; a half-written temporary file would only mislead.
        ::unlink(temp.c_str());
        throw std::runtime_error("impossibile scrivere il file " + Shown(target) + ": " + SystemErrorText(error));
    }
    // Renaming over the target swaps the contents in one step, so a reader
    // never sees a half-written file; a link in the target's place is
    // replaced, never followed.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temp.c_str());
        throw std::runtime_error("impossibile sostituire il file " + Shown(target) + ": " +
                                 SystemErrorText(renameError));
    }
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
