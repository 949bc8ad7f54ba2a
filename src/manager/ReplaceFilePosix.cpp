/*
 * Carries out file replacement with POSIX calls relative to a folder descriptor. TOpenFolder opens
 * the folder once, WriteTemporaryFile creates and fills a file that did not exist before, and
 * ReplaceFileAtomically renames that file over the target. Every failure becomes an EReplaceStep
 * carrying errno, and a temporary file that will not be used is unlinked before the throw.
 */
#include "manager/ReplaceFile.h"

#include "system/SystemErrors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace varlisk {

const int kNameNotFound = ENOENT;

// O_DIRECTORY makes a path that is not a folder fail here, reported as CreateTemp.
TOpenFolder::TOpenFolder(const std::string& path) : fRef(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fRef < 0)
        throw EReplaceStep(EReplaceStep::CreateTemp, errno);
}

// The moved-from object holds -1, so only one destructor closes the descriptor.
TOpenFolder::TOpenFolder(TOpenFolder&& other) noexcept : fRef(std::exchange(other.fRef, -1)) {}

TOpenFolder::~TOpenFolder() {
    if (fRef >= 0)
        ::close(fRef);
}

int WriteAllBytes(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked; the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

std::string WriteTemporaryFile(int dir, const std::function<std::string()>& tempName, const std::string& bytes,
                               mode_t createMode, std::optional<mode_t> mode) {
    std::string temp;
    int fd = -1;
    // O_EXCL makes a taken name fail with EEXIST, and then a new name is asked for, up to 100
    // times; any other error stops the loop at once. After 100 taken names errno is still EEXIST.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = tempName();
        fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, createMode);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw EReplaceStep(EReplaceStep::CreateTemp, errno);
    int error = 0;
    // Set after creation because createMode went through the umask.
    if (mode && ::fchmod(fd, *mode) != 0)
        error = errno;
    if (error == 0)
        error = WriteAllBytes(fd, bytes);
    // On the disk before it takes the target's place, or a crash could leave an empty file there.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // close() can report a failed delayed write (NFS, quotas): it counts.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        ::unlinkat(dir, temp.c_str(), 0);
        throw EReplaceStep(EReplaceStep::Write, error);
    }
    return temp;
}

void ReplaceFileAtomically(int dir, const std::string& temp, const std::string& target) {
    if (::renameat(dir, temp.c_str(), dir, target.c_str()) != 0) {
        // errno is saved before unlinkat can overwrite it.
        const int error = errno;
        ::unlinkat(dir, temp.c_str(), 0);
        throw EReplaceStep(EReplaceStep::Rename, error);
    }
    // The rename itself on the disk; best effort, and a folder opened only
    // as a path (O_PATH) cannot be flushed.
    ::fsync(dir);
}

void RemoveTemporaryFile(int dir, const std::string& temp) {
    ::unlinkat(dir, temp.c_str(), 0);
}

std::optional<mode_t> PermissionsOf(int dir, const std::string& name) {
    struct stat st {};
    // fstatat without AT_SYMLINK_NOFOLLOW follows a link; the mask keeps the permission, setuid,
    // setgid and sticky bits and drops the file type.
    if (::fstatat(dir, name.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 07777;
    return std::nullopt;
}

std::string ReplaceErrorText(int error) {
    return SystemErrorText(error);
}

} // namespace varlisk
