// The Windows twin of ReplaceFilePosix.cpp: wide-character paths, the new
// content flushed with FlushFileBuffers, and MoveFileExW putting it in the
// target's place in one step, written through to the disk.

#include "manager/ReplaceFile.h"

#include "system/SystemErrors.h"

#include <QString>

#include <windows.h>

#include <algorithm>

namespace varlisk {

namespace {

std::wstring PathIn(const std::string& folder, const std::string& name) {
    return QString::fromStdString(folder + "\\" + name).toStdWString();
}

} // namespace

const int kNameNotFound = ERROR_FILE_NOT_FOUND;

TOpenFolder::TOpenFolder(const std::string& path) : fRef(path) {}
TOpenFolder::TOpenFolder(TOpenFolder&& other) noexcept = default;
TOpenFolder::~TOpenFolder() = default;

unsigned long WriteAllBytes(void* handle, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        if (!::WriteFile(handle, bytes.data() + done, chunk, &written, nullptr))
            return ::GetLastError();
        done += written;
    }
    return 0;
}

// Windows has no mode bits: a new file takes the folder's permissions.
std::string WriteTemporaryFile(TFolderRef dir, const std::function<std::string()>& tempName, const std::string& bytes,
                               mode_t, std::optional<mode_t>) {
    std::string temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 100 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = tempName();
        // CREATE_NEW fails on any name already there, a link included: it is
        // never followed.
        h = ::CreateFileW(PathIn(dir, temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
        error = h == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
        if (h == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE)
        throw EReplaceStep(EReplaceStep::CreateTemp, static_cast<int>(error));
    if (error == 0)
        error = WriteAllBytes(h, bytes);
    // On the disk before it takes the target's place, or a crash could leave an empty file there.
    if (error == 0 && !::FlushFileBuffers(h))
        error = ::GetLastError();
    if (!::CloseHandle(h) && error == 0)
        error = ::GetLastError();
    if (error != 0) {
        ::DeleteFileW(PathIn(dir, temp).c_str());
        throw EReplaceStep(EReplaceStep::Write, static_cast<int>(error));
    }
    return temp;
}

void ReplaceFileAtomically(TFolderRef dir, const std::string& temp, const std::string& target) {
    const std::wstring from = PathIn(dir, temp);
    if (!::MoveFileExW(from.c_str(), PathIn(dir, target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(from.c_str());
        throw EReplaceStep(EReplaceStep::Rename, static_cast<int>(error));
    }
}

void RemoveTemporaryFile(TFolderRef dir, const std::string& temp) {
    ::DeleteFileW(PathIn(dir, temp).c_str());
}

// A new file takes the folder's permissions, a replaced one keeps nothing of its own.
std::optional<mode_t> PermissionsOf(TFolderRef, const std::string&) {
    return std::nullopt;
}

std::string ReplaceErrorText(int error) {
    return WindowsErrorText(static_cast<unsigned long>(error));
}

} // namespace varlisk
