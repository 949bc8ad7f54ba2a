/*
 * POSIX file helpers for the program's data: replacing a file by staging its content in a hidden
 * temporary file of the same folder, and reading, testing, removing, renaming, creating folders
 * and syncing them. TStagedFile keeps an open descriptor on the parent folder and the temporary
 * name; its constructor writes the content, Commit renames it over the target, and the destructor
 * removes an uncommitted temporary and closes the folder. AtomicWriteFile is staging and commit in
 * one statement. Failures become runtime_error with an Italian message built by FileErrorMessage
 * from the path and the errno text.
 */
#include "manager/AtomicFile.h"

#include "manager/ReplaceFile.h"
#include "system/Cp1252.h"
#include "system/SystemErrors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace varlisk {

namespace {

// Owns one descriptor and closes it at scope exit unless Close already did; not copyable, so it is
// never closed twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fFd(fd) {}
    ~FileDescriptor() {
        if (fFd >= 0)
            ::close(fFd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return fFd; }
    // close() can report a failed delayed write (NFS, quotas): it counts.
    int Close() {
        const int rc = ::close(fFd);
        fFd = -1;
        return rc;
    }

private:
    int fFd;
};

// Example: "a/b/c.txt" gives "c.txt"; a path with no slash is returned whole.
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// The UTF-8 path is converted to Windows-1252 so the whole message is in one encoding.
std::string FileErrorMessage(const std::string& what, const std::string& path, int error) {
    return what + " " + Utf8ToCp1252(path) + ": " + SystemErrorText(error);
}

// Examples: "file" gives ".", "/file" gives "/", "/a/b" gives "/a".
std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

namespace {

std::runtime_error WriteError(const std::string& path, int error) {
    return std::runtime_error(FileErrorMessage("Impossibile scrivere il file", path, error));
}

} // namespace

TStagedFile::TStagedFile(std::string path, const std::string& bytes, std::optional<mode_t> mode)
    : fPath(std::move(path)) {
    const std::string folder = ParentFolder(fPath);
    // With no mode given, an existing regular file keeps its permission bits; for a new or
    // non-regular target mode stays empty.
    if (!mode) {
        struct stat st {};
        if (::stat(fPath.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            mode = st.st_mode & 07777;
    }
    // The folder is opened once so the temporary file and the later rename both work relative to
    // the same directory.
    fDir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fDir < 0)
        throw WriteError(fPath, errno);
    const std::string base = BaseName(fPath);
    try {
        // 0666 lets the umask decide for a new file, as for any file the user creates.
        fTemp = WriteTemporaryFile(
            fDir, [&base] { return "." + base + "." + UnpredictableName(8); }, bytes, mode ? *mode : 0666, mode);
    } catch (const EReplaceStep& e) {
        ::close(std::exchange(fDir, -1));
        throw WriteError(fPath, e.Error());
    }
}

// The moved-from object has no temporary and no folder, so its destructor removes and closes
// nothing; this lets a vector of staged files reallocate.
TStagedFile::TStagedFile(TStagedFile&& other) noexcept
    : fPath(std::move(other.fPath)), fTemp(std::exchange(other.fTemp, std::string())),
      fDir(std::exchange(other.fDir, -1)) {}

TStagedFile::~TStagedFile() {
    // A temporary name is still set only when Commit was never reached.
    if (!fTemp.empty())
        RemoveTemporaryFile(fDir, fTemp);
    if (fDir >= 0)
        ::close(fDir);
}

void TStagedFile::Commit() {
    // Commit empties fTemp, so a second Commit or one on a moved-from object reports ENOENT.
    if (fTemp.empty())
        throw WriteError(fPath, ENOENT);
    try {
        ReplaceFileAtomically(fDir, std::exchange(fTemp, std::string()), BaseName(fPath));
    } catch (const EReplaceStep& e) {
        throw WriteError(fPath, e.Error());
    }
}

void AtomicWriteFile(const std::string& path, const std::string& bytes, std::optional<mode_t> mode) {
    // The temporary object lives to the end of the statement, when its destructor closes the
    // folder.
    TStagedFile(path, bytes, mode).Commit();
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file or a path part that is no folder means no file, not an error.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw std::runtime_error(FileErrorMessage("Impossibile leggere il file", path, errno));
    }
    // Owning the descriptor closes it even when a read throws.
    FileDescriptor file(fd);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A read cut short by a signal is retried.
            if (errno == EINTR)
                continue;
            throw std::runtime_error(FileErrorMessage("Impossibile leggere il file", path, errno));
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

// True for anything that exists and is not a folder; stat follows symbolic links.
bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0)
        return true;
    // False only when the file was already gone; any other failure throws.
    if (errno == ENOENT)
        return false;
    throw std::runtime_error(FileErrorMessage("Impossibile eliminare il file", path, errno));
}

void RenameFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw std::runtime_error(FileErrorMessage("Impossibile rinominare il file", from, errno));
}

// Creates each prefix in turn: "a/b/c" makes "a", "a/b", "a/b/c"; the empty prefix before a
// leading slash is skipped.
void MakeFolder(const std::string& path) {
    std::string partial;
    size_t pos = 0;
    while (pos <= path.size()) {
        const size_t slash = path.find('/', pos);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        partial = path.substr(0, end);
        pos = end + 1;
        if (partial.empty())
            continue;
        // EEXIST is tolerated so existing parts are passed over; it also hides a file of that
        // name, which the final check reports as ENOTDIR.
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            throw std::runtime_error(FileErrorMessage("Impossibile creare la cartella", partial, errno));
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error(FileErrorMessage("Impossibile creare la cartella", path, ENOTDIR));
}

// Flushes the folder's entries so a rename in it reaches the disk; a folder that cannot be opened
// is passed over and the fsync result is not checked.
void SyncFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace varlisk
