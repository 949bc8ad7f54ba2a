// The Windows twin of FilesPosix.cpp: wide-character paths, Windows error
// codes in the messages.

#include "manager/Files.h"

#include <windows.h>

#include <cerrno>
#include <memory>
#include <stdexcept>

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

DWORD Attributes(const std::string& path) {
    return ::GetFileAttributesW(Wide(path).c_str());
}

} // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) {
    HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::nullopt;
        throw std::runtime_error(SystemFileErrorMessage("Impossibile leggere il file", path, error));
    }
    const std::unique_ptr<void, decltype(&::CloseHandle)> closing(h, &::CloseHandle);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, buffer, sizeof buffer, &n, nullptr))
            throw std::runtime_error(SystemFileErrorMessage("Impossibile leggere il file", path, ::GetLastError()));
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

// The narrow C calls would read a UTF-8 name ("Citt\xC3\xA0.pfx") in the
// ANSI code page and miss the file.
bool RemoveFile(const std::string& path) {
    if (::DeleteFileW(Wide(path).c_str()))
        return true;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return false;
    throw std::runtime_error(SystemFileErrorMessage("Impossibile eliminare il file", path, error));
}

void RenameFile(const std::string& from, const std::string& to) {
    // No MOVEFILE_REPLACE_EXISTING: another profile's file is never replaced;
    // a change of case only is the same file and is allowed.
    if (!::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH))
        throw std::runtime_error(SystemFileErrorMessage("Impossibile rinominare il file", from, ::GetLastError()));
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
            throw std::runtime_error(
                SystemFileErrorMessage("Impossibile creare la cartella", partial, ::GetLastError()));
    }
    const DWORD a = Attributes(path);
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY))
        throw std::runtime_error(FileErrorMessage("Impossibile creare la cartella", path, ENOTDIR));
}

// MOVEFILE_WRITE_THROUGH already waits for the rename to reach the disk.
void SyncFolder(const std::string&) {}

} // namespace varlisk
