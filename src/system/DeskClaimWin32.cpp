#include "system/DeskClaim.h"

#include <windows.h>

namespace varlisk {

namespace {
// "Global\" reaches every session of the PC, not only this one.
const wchar_t kDeskMutex[] = L"Global\\Orvel-Varlisk3-Postazione";
} // namespace

TDeskClaim::~TDeskClaim() {
    if (fHandle)
        CloseHandle(static_cast<HANDLE>(fHandle));
}

bool TDeskClaim::Claim() {
    if (fHandle)
        return true;
    HANDLE h = CreateMutexW(nullptr, FALSE, kDeskMutex);
    const DWORD error = GetLastError();
    // Another user's mutex carries that user's default rights, so opening
    // it from here is refused: refused means taken as well.
    if (!h)
        return error != ERROR_ACCESS_DENIED;
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(h);
        return false;
    }
    fHandle = h;
    return true;
}

} // namespace varlisk
