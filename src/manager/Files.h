#pragma once

// File access for the settings files. Paths are UTF-8 (the names on disk);
// contents are raw bytes. Error messages are Windows-1252 Italian texts, like
// every other message of the program. The staged file is written once, in
// Files.cpp, over the replacing steps of ReplaceFile.h; the other calls are
// the system's own, in FilesPosix.cpp and FilesWin32.cpp.

#include "manager/ReplaceFile.h"

#include <optional>
#include <string>
#include <sys/types.h>

namespace varlisk {

// A new content for path, already on the disk in a temporary file of the
// same folder, waiting for Commit to take the place of the file. Lets a caller
// prepare several files and replace them only once all are ready. A staged
// file that is never committed is removed.
class TStagedFile {
public:
    // Writes and flushes the temporary file; std::runtime_error on failure.
    TStagedFile(std::string path, const std::string& bytes, std::optional<mode_t> mode = std::nullopt);
    ~TStagedFile();
    TStagedFile(TStagedFile&& other) noexcept;
    TStagedFile& operator=(TStagedFile&&) = delete;
    TStagedFile(const TStagedFile&) = delete;
    TStagedFile& operator=(const TStagedFile&) = delete;

    // Renames the temporary file over path (one atomic step). On failure the
    // temporary file is removed, path is left as it was and
    // std::runtime_error carries the reason.
    void Commit();
    const std::string& Path() const { return fPath; }

private:
    std::string fPath;
    TOpenFolder fFolder; // the target's folder, held while the file is staged
    std::string fTemp;   // in fFolder; empty once committed or given up
};

// Replaces path with bytes so that a reader sees either the old file or the
// whole new one, never a half-written file: the bytes go to a temporary file
// in the same folder, reach the disk (fsync), and only then take the place of
// the old file. On failure the temporary file is removed, the old file is left
// as it was and std::runtime_error carries the reason.
// Without mode the new file keeps the permissions of the file it replaces
// (or the usual ones for a new file).
void AtomicWriteFile(const std::string& path, const std::string& bytes, std::optional<mode_t> mode = std::nullopt);

// The whole file, or nullopt when it does not exist. Any other failure (no
// permission, a folder in its place) throws std::runtime_error.
std::optional<std::string> ReadWholeFile(const std::string& path);

bool FileExists(const std::string& path);

// Creates the folder with any missing parent; throws when that is impossible.
void MakeFolder(const std::string& path);

// Removes a file; false when there was none. Throws the Italian message
// ("Impossibile eliminare il file ...") when it stays.
bool RemoveFile(const std::string& path);
// Gives a file a new name, never over another file (only the case of a name
// may change). Throws "Impossibile rinominare il file ..." on failure.
void RenameFile(const std::string& from, const std::string& to);

// Flushes a folder's entries (renames, new files) to the disk; best effort.
void SyncFolder(const std::string& path);

// "<what> <path>: <reason of errno>" as a Windows-1252 message.
std::string FileErrorMessage(const std::string& what, const std::string& path, int error);
// The same for the system's own error code: errno, GetLastError on Windows.
std::string SystemFileErrorMessage(const std::string& what, const std::string& path, int error);

// The folder part of a path, without the trailing separator ("." when none).
std::string ParentFolder(const std::string& path);

} // namespace varlisk
