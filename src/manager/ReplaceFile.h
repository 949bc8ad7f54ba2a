#pragma once

// The one way this program replaces a file: the new content goes to a
// temporary file in the target's folder, reaches the disk, and only then is
// renamed over the target, so a reader sees the old file or the whole new
// one, never half of it. The settings files and the file output both use it;
// each words its own errors. The operating system's part is
// ReplaceFilePosix.cpp or ReplaceFileWin32.cpp.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>

namespace varlisk {

// The folder both names live in. On POSIX an open descriptor, so nobody can
// swap the folder under its path between the steps; the Windows calls take
// no folder handle, so there it is the folder's path (UTF-8).
#ifdef _WIN32
using TFolderRef = const std::string&;
#else
using TFolderRef = int;
#endif

// The target's folder, held for the steps below while a file is staged in
// it: on POSIX opened once, so each step works in the same folder whatever
// happens to its path meanwhile; on Windows just its path.
class TOpenFolder {
public:
    // EReplaceStep(CreateTemp) when it cannot be opened: no temporary file
    // can go there. On Windows a missing folder shows at WriteTemporaryFile.
    explicit TOpenFolder(const std::string& path);
    ~TOpenFolder();
    TOpenFolder(TOpenFolder&& other) noexcept;
    TOpenFolder& operator=(TOpenFolder&&) = delete;
    TOpenFolder(const TOpenFolder&) = delete;
    TOpenFolder& operator=(const TOpenFolder&) = delete;
    TFolderRef Ref() const { return fRef; }

private:
#ifdef _WIN32
    std::string fRef;
#else
    int fRef;
#endif
};

// Which step failed, and the operating system's error (errno; on Windows
// the GetLastError code).
class EReplaceStep : public std::runtime_error {
public:
    enum TStep { CreateTemp, Write, Rename };
    EReplaceStep(TStep step, int error);
    TStep Step() const { return fStep; }
    int Error() const { return fError; }

private:
    TStep fStep;
    int fError;
};

// In the open folder `dir`, creates a new file under a name tempName()
// makes (asked again while the name is taken), never following a link;
// createMode is what it is created with (the umask applies), mode when given
// is then set exactly. Writes bytes and flushes them to the disk. Returns the
// temporary name; on failure nothing is left behind and EReplaceStep says
// why (CreateTemp or Write).
std::string WriteTemporaryFile(TFolderRef dir, const std::function<std::string()>& tempName, const std::string& bytes,
                               mode_t createMode, std::optional<mode_t> mode);

// Renames temp over target, both names in the open folder `dir`, in one
// step, and flushes the folder so the rename is on the disk too (on Windows
// MoveFileExW with MOVEFILE_WRITE_THROUGH); a link in
// target's place is replaced, not followed. On failure the
// temporary file is removed and EReplaceStep(Rename) thrown.
void ReplaceFileAtomically(TFolderRef dir, const std::string& temp, const std::string& target);

// Removes a temporary file that will not be used; best effort.
void RemoveTemporaryFile(TFolderRef dir, const std::string& temp);

// The permissions of the regular file name in dir (a link followed), for the
// file that takes its place; nullopt when there is none, and always on
// Windows, where a file has no mode bits.
std::optional<mode_t> PermissionsOf(TFolderRef dir, const std::string& name);

// The Italian words for an error EReplaceStep carries (Windows-1252).
std::string ReplaceErrorText(int error);

// The error of a name that is not there, as EReplaceStep carries it.
extern const int kNameNotFound;

#ifdef _WIN32
// Writes all of bytes to the file handle, in pieces a single WriteFile
// takes; 0 or the GetLastError code.
unsigned long WriteAllBytes(void* handle, const std::string& bytes);
#else
// Writes all of bytes to fd, again after an interruption; 0 or the errno.
int WriteAllBytes(int fd, const std::string& bytes);
#endif

// A name part nobody can guess: in a folder others may write to, a name known
// in advance is a place to plant a link.
std::string UnpredictableName(size_t length);

} // namespace varlisk
