// The file output's OS part on Linux: the folder opened step by step and
// kept open, flock for appending, the checks the reading service needs when
// it runs as root. FileSaveWin32.cpp is its Windows twin.

#include "outputs/FileSave.h"

#include "manager/ReplaceFile.h"
#include "outputs/NetHelpers.h"
#include "system/Cp1252.h"
#include "system/SystemErrors.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varlisk {

namespace fs = std::filesystem;

namespace {

std::string Shown(const std::string& utf8Path) {
    return Utf8ToCp1252(utf8Path);
}

} // namespace

namespace {

bool RunningAsRoot() {
    return ::geteuid() == 0;
}

// Others than the owner (and root's own group) may add or remove entries.
bool WritableByOthers(const struct stat& st) {
    return (st.st_mode & S_IWOTH) || ((st.st_mode & S_IWGRP) && st.st_gid != 0);
}

// The reading service may run as root and write into a folder the
// administrator chose. Another user who can change that folder or plant the
// target could make root write card data where they can read it, or write
// over a file of root's choosing: such a folder or file is refused.
void CheckFolderForRoot(int dirFd, const std::string& shownFolder) {
    if (!RunningAsRoot())
        return;
    struct stat st {};
    if (::fstat(dirFd, &st) != 0)
        throw std::runtime_error("impossibile aprire la cartella " + shownFolder + ": " + SystemErrorText(errno));
    if (st.st_uid != ::geteuid())
        throw std::runtime_error("la cartella " + shownFolder +
                                 " appartiene a un altro utente: per sicurezza non viene usata");
    if (WritableByOthers(st) && !(st.st_mode & S_ISVTX))
        throw std::runtime_error("la cartella " + shownFolder +
                                 " \xE8 scrivibile da altri utenti: per sicurezza non viene usata");
}

void CheckTargetForRoot(const struct stat& st, const std::string& shownName) {
    if (RunningAsRoot() && st.st_uid != ::geteuid())
        throw std::runtime_error("il file " + shownName +
                                 " appartiene a un altro utente: per sicurezza non viene scritto");
}

// Opens folder, creating what is missing with room for the owner only: card
// data must not become readable to other users through the folder. Root
// follows a link on the way only when it is root's own: one another user
// made could send root's writes into any folder.
TUniqueFd OpenFolder(const std::string& folder) {
    const std::string shownFolder = Shown(folder);
    const fs::path path(folder);
    TUniqueFd dir(::open(path.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.Valid())
        throw std::runtime_error("impossibile aprire la cartella " + shownFolder + ": " + SystemErrorText(errno));
    for (const auto& part : path.relative_path()) {
        const std::string name = part.string();
        if (name.empty() || name == ".")
            continue;
        TUniqueFd next(::openat(dir.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.Valid() && errno == ENOENT) {
            if (::mkdirat(dir.Get(), name.c_str(), 0700) != 0 && errno != EEXIST)
                throw std::runtime_error("impossibile creare la cartella " + shownFolder + ": " +
                                         SystemErrorText(errno));
            next.Reset(::openat(dir.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next.Valid() && (errno == ENOTDIR || errno == ELOOP)) {
            struct stat link {};
            if (::fstatat(dir.Get(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
                if (RunningAsRoot() && link.st_uid != ::geteuid())
                    throw std::runtime_error("la cartella " + shownFolder +
                                             " passa per un collegamento di un altro utente: per sicurezza non "
                                             "viene seguito");
                next.Reset(::openat(dir.Get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            } else {
                errno = ENOTDIR;
            }
        }
        if (!next.Valid()) {
            const int error = errno;
            throw std::runtime_error(
                (error == ENOTDIR ? "impossibile creare la cartella " : "impossibile aprire la cartella ") +
                shownFolder + ": " + SystemErrorText(error));
        }
        dir = std::move(next);
    }
    CheckFolderForRoot(dir.Get(), shownFolder);
    return dir;
}

} // namespace

void TThreadTSFileSaveClient::Save() {
    const std::string target = Cp1252ToUtf8(fFileName);
    const fs::path targetPath(target);
    const std::string folder = targetPath.parent_path().string();
    const std::string name = targetPath.filename().string();
    if (name.empty() || name == "." || name == "..")
        throw std::runtime_error("nome del file " + Shown(target) + " non valido");
    // Every step below works in the folder opened here: renaming or
    // replacing the folder on the way cannot send the data elsewhere.
    const TUniqueFd dir = OpenFolder(folder.empty() ? std::string(".") : folder);
    std::lock_guard turn(TurnFor(target));
    struct stat st {};
    if (fappend && ::fstatat(dir.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        AppendTo(dir.Get(), name, target))
        return;
    ReplaceThrough(dir.Get(), name, target);
}

bool TThreadTSFileSaveClient::AppendTo(int dir, const std::string& name, const std::string& target) {
    // A link in the target's place could lead anywhere the user (or root,
    // for the reading service) may write: it is refused, not followed.
    TUniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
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
    CheckTargetForRoot(st, Shown(target));
    ::fcntl(fd.Get(), F_SETFL, O_APPEND);
    LockExclusive(fd.Get(), Shown(target));
    // Measured under the lock: what another writer added before stays.
    if (::fstat(fd.Get(), &st) != 0)
        throw std::runtime_error("impossibile aprire il file " + Shown(target) + ": " + SystemErrorText(errno));
    const off_t before = st.st_size;
    int error = WriteAllBytes(fd.Get(), fdataTowrite);
    if (error == 0 && ::fsync(fd.Get()) != 0)
        error = errno;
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

void TThreadTSFileSaveClient::ReplaceThrough(int dir, const std::string& name, const std::string& target) {
    // The new file takes the old one's permissions, less any write right for
    // others; a new file is the owner's alone, whatever the umask. The owner
    // is never copied: a file planted by another user would get it back.
    struct stat old {};
    const bool replacing = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (replacing)
        CheckTargetForRoot(old, Shown(target));
    const mode_t mode =
        replacing && S_ISREG(old.st_mode) ? (old.st_mode & 07777 & ~mode_t(S_IWGRP | S_IWOTH)) : mode_t(0600);

    std::string temp;
    try {
        temp = WriteTemporaryFile(
            dir, [&name] { return TemporaryFileName(name, UnpredictableName(12)); }, fdataTowrite, 0600, mode);
        ReplaceFileAtomically(dir, temp, name);
    } catch (const EReplaceStep& e) {
        // The target is untouched and no temporary file is left behind.
        throw std::runtime_error(ReplaceFailure(e, target, SystemErrorText(e.Error())));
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
