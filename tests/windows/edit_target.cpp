// A window with one Edit control holding the focus, the target of the typing
// test under Wine. Whatever the control holds is written (UTF-8) to the file
// named on the command line each time it changes, so the test reads back
// exactly what arrived.

#include <windows.h>

#include <string>

namespace {

std::wstring gOutFile;
HWND gEdit = nullptr;

void SaveText() {
    const int n = ::GetWindowTextLengthW(gEdit);
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    ::GetWindowTextW(gEdit, text.data(), n + 1);
    text.resize(static_cast<size_t>(n));
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), n, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), n, utf8.data(), bytes, nullptr, nullptr);
    // Written beside and moved over, so the reader never sees half a text.
    const std::wstring temp = gOutFile + L".tmp";
    HANDLE f = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    ::WriteFile(f, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    ::CloseHandle(f);
    ::MoveFileExW(temp.c_str(), gOutFile.c_str(), MOVEFILE_REPLACE_EXISTING);
}

LRESULT CALLBACK WindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_COMMAND:
        if (HIWORD(wp) == EN_CHANGE)
            SaveText();
        return 0;
    case WM_SETFOCUS:
        ::SetFocus(gEdit);
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(w, msg, wp, lp);
    }
}

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int) {
    gOutFile = commandLine;
    if (gOutFile.size() > 1 && gOutFile.front() == L'"')
        gOutFile = gOutFile.substr(1, gOutFile.find(L'"', 1) - 1);
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"VkEditTarget";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    ::RegisterClassW(&wc);
    HWND w = ::CreateWindowW(L"VkEditTarget", L"Campo di prova", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 600, 120,
                             nullptr, nullptr, instance, nullptr);
    gEdit = ::CreateWindowW(L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, 10, 10, 560, 30, w,
                            nullptr, instance, nullptr);
    SaveText();
    ::SetForegroundWindow(w);
    ::SetFocus(gEdit);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    return 0;
}
