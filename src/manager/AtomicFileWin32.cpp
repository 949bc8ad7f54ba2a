// The Windows twin of AtomicFile.cpp: wide-character paths; the file is
// replaced through ReplaceFileWin32.cpp.

#include "manager/AtomicFile.h"

#include "manager/ReplaceFile.h"

#include "system/Cp1252.h"
#include "system/SystemErrors.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <utility>

namespace varlisk {

namespace {

// The first call measures the wide length, the second fills a string of exactly that size; an
// empty input returns before either.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// Like FileErrorMessage, but with the text of a Windows error code instead of an errno value.
std::string WinFileError(const std::string& what, const std::string& path, DWORD error) {
    return what + " " + Utf8ToCp1252(path) + ": " + WindowsErrorText(error);
}

// Owns one HANDLE, with INVALID_HANDLE_VALUE meaning none; not copyable, so it is never closed
// twice.
class FileHandle {
public:
    explicit FileHandle(HANDLE h) : fHandle(h) {}
    ~FileHandle() {
        if (fHandle != INVALID_HANDLE_VALUE)
            ::CloseHandle(fHandle);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE Get() const { return fHandle; }
    bool Close() {
        const BOOL ok = ::CloseHandle(fHandle);
        fHandle = INVALID_HANDLE_VALUE;
        return ok != 0;
    }

private:
    HANDLE fHandle;
};

// Both separators count: in "C:\a/b" the last one is the slash.
size_t LastSeparator(const std::string& path) {
    return path.find_last_of("/\\");
}

// Example: "C:\data\x.pfx" gives "x.pfx".
std::string BaseName(const std::string& path) {
    const size_t slash = LastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// INVALID_FILE_ATTRIBUTES when the path cannot be queried, a missing one included.
DWORD Attributes(const std::string& path) {
    return ::GetFileAttributesW(Wide(path).c_str());
}

} // namespace

// Takes an errno value; used where the code passes an errno constant, as ENOTDIR in MakeFolder.
std::string FileErrorMessage(const std::string& what, const std::string& path, int error) {
    return what + " " + Utf8ToCp1252(path) + ": " + SystemErrorText(error);
}

// Examples: "x" gives ".", "\x" gives "\", "C:\x" gives "C:".
std::string ParentFolder(const std::string& path) {
    const size_t slash = LastSeparator(path);
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return path.substr(0, 1);
    return path.substr(0, slash);
}

namespace {

// Unlike the POSIX twin, the number is read as a Windows error code, as from EReplaceStep or
// ERROR_FILE_NOT_FOUND.
std::runtime_error WriteError(const std::string& path, int error) {
    return std::runtime_error(WinFileError("Impossibile scrivere il file", path, static_cast<DWORD>(error)));
}

} // namespace

// The mode of the POSIX twin has no meaning here: a new file takes the
// folder's permissions, a replaced one keeps nothing of its own.
TStagedFile::TStagedFile(std::string path, const std::string& bytes, std::optional<mode_t> mode)
    : fPath(std::move(path)) {
    const std::string base = BaseName(fPath);
    try {
        // There is no folder handle here: the temporary file is placed by the parent folder's
        // path, and mode is passed on unchanged.
        fTemp = WriteTemporaryFile(
            ParentFolder(fPath), [&base] { return "." + base + "." + UnpredictableName(8); }, bytes, 0666, mode);
    } catch (const EReplaceStep& e) {
        throw WriteError(fPath, e.Error());
    }
}

// The moved-from object has no temporary, so its destructor removes nothing.
TStagedFile::TStagedFile(TStagedFile&& other) noexcept
    : fPath(std::move(other.fPath)), fTemp(std::exchange(other.fTemp, std::string())) {}

TStagedFile::~TStagedFile() {
    // An uncommitted temporary is found again by the parent folder's path and its name.
    if (!fTemp.empty())
        RemoveTemporaryFile(ParentFolder(fPath), fTemp);
}

void TStagedFile::Commit() {
    // Commit empties fTemp, so a second Commit reports ERROR_FILE_NOT_FOUND.
    if (fTemp.empty())
        throw WriteError(fPath, ERROR_FILE_NOT_FOUND);
    try {
        ReplaceFileAtomically(ParentFolder(fPath), std::exchange(fTemp, std::string()), BaseName(fPath));
    } catch (const EReplaceStep& e) {
        throw WriteError(fPath, e.Error());
    }
}

void AtomicWriteFile(const std::string& path, const std::string& bytes, std::optional<mode_t> mode) {
    TStagedFile(path, bytes, mode).Commit();
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    // The share flags let others read, write, delete or rename the file while it is being read.
    HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A missing file or folder means no file; any other error throws.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        throw std::runtime_error(WinFileError("Impossibile leggere il file", path, error));
    }
    FileHandle file(h);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, buffer, sizeof buffer, &n, nullptr))
            throw std::runtime_error(WinFileError("Impossibile leggere il file", path, ::GetLastError()));
        // Zero bytes read marks the end of the file.
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

bool FileExists(const std::string& path) {
    // True for anything that exists and is not a folder.
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The narrow C calls would read a UTF-8 name ("Citt\xC3\xA0.pfx") in the
// ANSI code page and miss the file.
bool RemoveFile(const std::string& path) {
    if (::DeleteFileW(Wide(path).c_str()))
        return true;
    const DWORD error = ::GetLastError();
    // False only when the file or its folder is missing; any other error throws.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return false;
    throw std::runtime_error(WinFileError("Impossibile eliminare il file", path, error));
}

void RenameFile(const std::string& from, const std::string& to) {
    // No MOVEFILE_REPLACE_EXISTING: another profile's file is never replaced;
    // a change of case only is the same file and is allowed.
    if (!::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
        throw std::runtime_error(WinFileError("Impossibile rinominare il file", from, ::GetLastError()));
}

// Example: "C:\data\profili" skips "C:", then makes "C:\data" and "C:\data\profili" when they are
// missing.
void MakeFolder(const std::string& path) {
    size_t pos = 0;
    while (pos <= path.size()) {
        const size_t slash = path.find_first_of("/\\", pos);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        const std::string partial = path.substr(0, end);
        pos = end + 1;
        // "C:" and the first parts of a "\\server\share" path are no folders to make.
        if (partial.empty() || partial.back() == ':' || partial.find_first_not_of("/\\") == std::string::npos)
            continue;
        // A folder that already exists is skipped before any attempt to create it.
        const DWORD a = Attributes(partial);
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        // ERROR_ALREADY_EXISTS is tolerated; a file of that name is caught by the final check.
        if (!::CreateDirectoryW(Wide(partial).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error(WinFileError("Impossibile creare la cartella", partial, ::GetLastError()));
    }
    const DWORD a = Attributes(path);
    // ENOTDIR is an errno value, so the message goes through FileErrorMessage rather than
    // WinFileError.
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
        throw std::runtime_error(FileErrorMessage("Impossibile creare la cartella", path, ENOTDIR));
}

// MOVEFILE_WRITE_THROUGH already waits for the rename to reach the disk.
void SyncFolder(const std::string&) {}

} // namespace varlisk
