// The Windows twin of AtomicFile.cpp: wide-character paths, the new content
// flushed with FlushFileBuffers, and MoveFileExW replacing the old file in
// one step, written through to the disk.

#include "manager/AtomicFile.h"

#include "system/Cp1252.h"
#include "system/SystemErrors.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <stdexcept>
#include <utility>

namespace varlisk {

namespace {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string WinFileError(const std::string& what, const std::string& path, DWORD error) {
    return what + " " + Utf8ToCp1252(path) + ": " + WindowsErrorText(error);
}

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

size_t LastSeparator(const std::string& path) {
    return path.find_last_of("/\\");
}

std::string BaseName(const std::string& path) {
    const size_t slash = LastSeparator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RandomSuffix() {
    static std::atomic<unsigned> counter{0};
    static const unsigned seed = std::random_device{}();
    std::minstd_rand rng(seed ^ (static_cast<unsigned>(::GetCurrentProcessId()) << 16) ^ counter.fetch_add(1));
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (int i = 0; i < 8; ++i)
        s += kChars[rng() % (sizeof(kChars) - 1)];
    return s;
}

DWORD Attributes(const std::string& path) {
    return ::GetFileAttributesW(Wide(path).c_str());
}

} // namespace

std::string FileErrorMessage(const std::string& what, const std::string& path, int error) {
    return what + " " + Utf8ToCp1252(path) + ": " + SystemErrorText(error);
}

std::string ParentFolder(const std::string& path) {
    const size_t slash = LastSeparator(path);
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return path.substr(0, 1);
    return path.substr(0, slash);
}

// The mode of the POSIX twin has no meaning here: a new file takes the
// folder's permissions, a replaced one keeps nothing of its own.
TStagedFile::TStagedFile(std::string path, const std::string& bytes, std::optional<mode_t>) : fPath(std::move(path)) {
    const std::string folder = ParentFolder(fPath);
    std::string tmp;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        tmp = folder + "/." + BaseName(fPath) + "." + RandomSuffix();
        h = ::CreateFileW(Wide(tmp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
        if (h == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error(WinFileError("Impossibile scrivere il file", fPath, error));

    FileHandle file(h);
    size_t done = 0;
    while (error == 0 && done < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        if (!::WriteFile(h, bytes.data() + done, chunk, &written, nullptr))
            error = ::GetLastError();
        done += written;
    }
    if (error == 0 && !::FlushFileBuffers(h))
        error = ::GetLastError();
    if (!file.Close() && error == 0)
        error = ::GetLastError();
    if (error != 0) {
        ::DeleteFileW(Wide(tmp).c_str());
        throw std::runtime_error(WinFileError("Impossibile scrivere il file", fPath, error));
    }
    fTemp = tmp;
}

TStagedFile::TStagedFile(TStagedFile&& other) noexcept
    : fPath(std::move(other.fPath)), fTemp(std::exchange(other.fTemp, std::string())) {}

TStagedFile::~TStagedFile() {
    if (!fTemp.empty())
        ::DeleteFileW(Wide(fTemp).c_str());
}

void TStagedFile::Commit() {
    if (fTemp.empty())
        throw std::runtime_error(FileErrorMessage("Impossibile scrivere il file", fPath, ENOENT));
    const std::string tmp = std::exchange(fTemp, std::string());
    if (!::MoveFileExW(Wide(tmp).c_str(), Wide(fPath).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(Wide(tmp).c_str());
        throw std::runtime_error(WinFileError("Impossibile scrivere il file", fPath, error));
    }
}

void AtomicWriteFile(const std::string& path, const std::string& bytes, std::optional<mode_t> mode) {
    TStagedFile(path, bytes, mode).Commit();
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
    HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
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
        if (n == 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

bool FileExists(const std::string& path) {
    const DWORD a = Attributes(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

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
        const DWORD a = Attributes(partial);
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        if (!::CreateDirectoryW(Wide(partial).c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            throw std::runtime_error(WinFileError("Impossibile creare la cartella", partial, ::GetLastError()));
    }
    const DWORD a = Attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
        throw std::runtime_error(FileErrorMessage("Impossibile creare la cartella", path, ENOTDIR));
}

// MOVEFILE_WRITE_THROUGH already waits for the rename to reach the disk.
void SyncFolder(const std::string&) {}

} // namespace varlisk
