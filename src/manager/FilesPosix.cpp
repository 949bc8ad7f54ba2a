// The settings files' system calls on Linux; FilesWin32.cpp is the Windows
// twin.

#include "manager/Files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace varlisk {

// The file is read in 64 KiB chunks until read returns 0, so its size is never asked for and a
// file that grows while being read is taken up to where the reads stop.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR counts as missing too: when a part of the path is a file rather than a folder,
        // the file cannot be there.
        if (errno == ENOENT || errno == ENOTDIR)
            return std::nullopt;
        throw std::runtime_error(FileErrorMessage("Impossibile leggere il file", path, errno));
    }
    // Closes the descriptor on every way out of the function, the throws inside the read loop
    // included.
    struct TClose {
        int fd;
        ~TClose() { ::close(fd); }
    } closing{fd};
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal is tried again instead of being reported.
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

bool FileExists(const std::string& path) {
    struct stat st {};
    // Any stat failure (missing, no permission) gives false, and so does a folder at the path.
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool RemoveFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0)
        return true;
    // Only a missing file gives false; every other unlink failure throws.
    if (errno == ENOENT)
        return false;
    throw std::runtime_error(FileErrorMessage("Impossibile eliminare il file", path, errno));
}

void RenameFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw std::runtime_error(FileErrorMessage("Impossibile rinominare il file", from, errno));
}

// Each prefix ending before a '/' is made in turn: "/a/b" gives "" (skipped, the leading slash),
// then "/a", then "/a/b". A trailing slash adds the whole path once more, which EEXIST lets pass.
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
        if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
            throw std::runtime_error(FileErrorMessage("Impossibile creare la cartella", partial, errno));
    }
    struct stat st {};
    // mkdir also gives EEXIST when a file has that name, so the loop alone cannot tell; stat
    // confirms a folder is there, and ENOTDIR is the reason reported otherwise.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error(FileErrorMessage("Impossibile creare la cartella", path, ENOTDIR));
}

void SyncFolder(const std::string& path) {
    // A folder that cannot be opened is skipped quietly, and the result of fsync is not checked.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace varlisk
