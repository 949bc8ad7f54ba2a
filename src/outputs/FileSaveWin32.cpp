// The file output's OS part on Windows, the twin of FileSavePosix.cpp: the
// same replace-or-append with the same texts, over the Win32 file calls. The
// folder is named by its path (the calls take no folder handle); a link in
// the target's place is refused for appending and replaced, not followed,
// by a replacing delivery.

#include "outputs/FileSave.h"

#include "manager/Files.h"
#include "manager/ReplaceFile.h"
#include "system/Cp1252.h"
#include "system/SystemErrors.h"

#include <QString>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace varlisk {

namespace {

std::wstring Wide(const std::string& utf8) {
    return QString::fromStdString(utf8).toStdWString();
}

std::string Reason(DWORD code) {
    return WindowsErrorText(code);
}

class THandle {
public:
    explicit THandle(HANDLE h) : fHandle(h) {}
    ~THandle() {
        if (Valid())
            ::CloseHandle(fHandle);
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HANDLE Get() const { return fHandle; }
    bool Valid() const { return fHandle != INVALID_HANDLE_VALUE; }
    // CloseHandle can report a failed delayed write: it counts.
    bool Close() {
        const bool ok = ::CloseHandle(fHandle) != 0;
        fHandle = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE fHandle;
};

} // namespace

void TThreadTSFileSaveClient::Save() {
    const std::string target = Cp1252ToUtf8(fFileName);
    const size_t slash = target.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? target.substr(0, 1)
                                                          : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        throw std::runtime_error("nome del file " + Utf8ToCp1252(target) + " non valido");
    const std::string shown = Utf8ToCp1252(target);
    MakeFolder(folder);
    std::lock_guard turn(TurnFor(target));

    const DWORD attributes = ::GetFileAttributesW(Wide(target).c_str());
    if (fappend && attributes != INVALID_FILE_ATTRIBUTES) {
        // A link in the target's place could lead anywhere the user may
        // write: it is refused, not followed.
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            throw std::runtime_error("il file " + shown +
                                     " \xE8 un collegamento simbolico: per sicurezza non viene seguito");
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            throw std::runtime_error("il file " + shown + " non \xE8 un file normale");
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + milliseconds(kLockWaitMs);
        // Readers may keep the file open; a program that holds it without
        // sharing, or our lock held by another writer, is waited for.
        for (;;) {
            THandle file(::CreateFileW(Wide(target).c_str(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            DWORD error = file.Valid() ? 0 : ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND) // gone since we looked: a new file it is
                break;
            OVERLAPPED whole{};
            if (error == 0 && !::LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                                            MAXDWORD, MAXDWORD, &whole))
                error = ::GetLastError();
            if (error == 0) {
                AppendLocked(file.Get(), shown);
                if (!file.Close())
                    throw std::runtime_error("impossibile scrivere il file " + shown + ": " + Reason(::GetLastError()));
                return;
            }
            if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)
                throw std::runtime_error("impossibile aprire il file " + shown + ": " + Reason(error));
            if (steady_clock::now() >= deadline)
                throw std::runtime_error("il file " + shown + " \xE8 bloccato da un altro programma");
            if (fGroup && fGroup->Cancelled())
                throw std::runtime_error("scrittura del file " + shown + " interrotta alla chiusura del programma");
            std::this_thread::sleep_for(milliseconds(20));
        }
    }

    std::string temp;
    try {
        temp = WriteTemporaryFile(
            folder, [&name] { return TemporaryFileName(name, UnpredictableName(12)); }, fdataTowrite, 0600,
            std::nullopt);
        ReplaceFileAtomically(folder, temp, name);
    } catch (const EReplaceStep& e) {
        // The target is untouched and no temporary file is left behind.
        throw std::runtime_error(ReplaceFailure(e, target, Reason(static_cast<DWORD>(e.Error()))));
    }
}

void TThreadTSFileSaveClient::AppendLocked(void* handle, const std::string& shown) {
    const HANDLE file = handle;
    // Measured under the lock: what another writer added before stays.
    LARGE_INTEGER before{};
    DWORD error = ::GetFileSizeEx(file, &before) ? 0 : ::GetLastError();
    if (error == 0 && !::SetFilePointerEx(file, before, nullptr, FILE_BEGIN))
        error = ::GetLastError();
    if (error == 0)
        error = WriteAllBytes(file, fdataTowrite);
    if (error == 0 && !::FlushFileBuffers(file))
        error = ::GetLastError();
    if (error != 0) {
        // Half a record at the end would be read as a record by the program
        // that reads the file: the file goes back to what it was.
        if (::SetFilePointerEx(file, before, nullptr, FILE_BEGIN))
            ::SetEndOfFile(file);
        throw std::runtime_error("impossibile scrivere il file " + shown + ": " + Reason(error));
    }
}

} // namespace varlisk
