// The serial line's OS part on Windows, the twin of SerialLinePosix.cpp: the
// port through the Win32 communications calls, the ports this machine has
// from the system's serial device map.

#include "badge/SerialDiscovery.h"
#include "badge/SerialLine.h"

#include "system/Clock.h"
#include "system/SystemErrors.h"

#include <QString>

// After our headers: windows.h makes the line-error names (CE_FRAME, ...)
// macros of the same values.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

namespace varlisk {

namespace {

// "COM5" rather than "\\.\COM5" in what the user reads.
std::string Shown(const std::string& path) {
    const std::string prefix = kDevicePrefix;
    return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

std::wstring Wide(const std::string& text) {
    return QString::fromLatin1(text.c_str()).toStdWString();
}

} // namespace

std::string OpenErrorText(const std::string& path, int code) {
    const std::string shown = Shown(path);
    switch (code) {
    // A port is opened by one program at a time: Windows refuses the
    // second one access.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return shown + ": porta occupata da un altro programma";
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_INVALID_NAME:
        return shown + ": porta non trovata (lettore scollegato?)";
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_HANDLE:
        return shown + ": non \xE8 una porta seriale";
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_BAD_COMMAND:
        return shown + ": errore di ingresso/uscita sulla porta";
    default:
        return shown + ": porta non utilizzabile (" + WindowsErrorText(static_cast<unsigned long>(code)) + ")";
    }
}

namespace {

class THandle {
public:
    explicit THandle(HANDLE h = nullptr) : fHandle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~THandle() {
        if (fHandle)
            ::CloseHandle(fHandle);
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HANDLE Get() const { return fHandle; }

private:
    HANDLE fHandle;
};

class TWin32SerialPort : public TSerialPort {
public:
    TWin32SerialPort(HANDLE port, std::string name, Callbacks callbacks)
        : fPort(port), fStop(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          fReadDone(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), fName(std::move(name)),
          fCallbacks(std::move(callbacks)) {
        if (!fStop.Get() || !fReadDone.Get()) {
            const DWORD code = ::GetLastError();
            ::CloseHandle(fPort);
            throw ECommError(fName + ": " + WindowsErrorText(code));
        }
        fThread = std::thread([this] { Run(); });
    }
    ~TWin32SerialPort() override {
        ::SetEvent(fStop.Get());
        if (fThread.joinable())
            fThread.join();
        ::PurgeComm(fPort, PURGE_RXCLEAR | PURGE_RXABORT);
        ::CloseHandle(fPort);
    }

private:
    enum class TRead { Bytes, Stopped, Failed };

    // One overlapped read: it ends once bytes came and the line fell silent
    // for the gap the time-outs set, or when the owner stops the thread.
    TRead ReadSome(std::string& bytes, bool wait) {
        char buffer[4096];
        OVERLAPPED ov{};
        ov.hEvent = fReadDone.Get();
        ::ResetEvent(ov.hEvent);
        DWORD n = 0;
        if (!wait) {
            // Only what is queued already: never a read that waits for more.
            COMSTAT stat{};
            DWORD errors = 0;
            if (!::ClearCommError(fPort, &errors, &stat))
                return TRead::Failed;
            NoteLineErrors(errors);
            if (stat.cbInQue == 0)
                return TRead::Bytes;
        }
        if (!::ReadFile(fPort, buffer, sizeof buffer, nullptr, &ov)) {
            if (::GetLastError() != ERROR_IO_PENDING)
                return TRead::Failed;
            const HANDLE events[2] = {ov.hEvent, fStop.Get()};
            if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
                ::CancelIoEx(fPort, &ov);
                ::GetOverlappedResult(fPort, &ov, &n, TRUE);
                return TRead::Stopped;
            }
        }
        if (!::GetOverlappedResult(fPort, &ov, &n, TRUE))
            return ::GetLastError() == ERROR_OPERATION_ABORTED && Stopping() ? TRead::Stopped : TRead::Failed;
        bytes.append(buffer, n);
        return TRead::Bytes;
    }

    bool Stopping() const { return ::WaitForSingleObject(fStop.Get(), 0) == WAIT_OBJECT_0; }

    void NoteLineErrors(DWORD errors) {
        if (const uint32_t known =
                errors & (CE_RXOVER | CE_OVERRUN | CE_RXPARITY | CE_FRAME | CE_BREAK | CE_TXFULL | CE_IOE | CE_MODE))
            fCallbacks.error(fName + ": " + LineErrorText(known));
    }

    void Run() {
        int emptyReads = 0;
        for (;;) {
            std::string bytes;
            const TRead first = ReadSome(bytes, true);
            if (first == TRead::Stopped)
                return;
            const int64_t firstAt = TickCountMs();
            TRead rest = first;
            // What came on while the first piece was handed over belongs to it.
            for (size_t had = 0; rest == TRead::Bytes && bytes.size() > had;) {
                had = bytes.size();
                rest = ReadSome(bytes, false);
            }
            if (rest == TRead::Stopped)
                return;
            if (!bytes.empty()) {
                emptyReads = 0;
                fCallbacks.bytes(std::move(bytes), firstAt, TickCountMs());
            }
            // A read that ends with nothing, again and again, is a line that
            // has hung up (a pty whose other end closed, under Wine).
            else if (rest == TRead::Bytes && ++emptyReads > 50) {
                COMSTAT stat{};
                DWORD errors = 0;
                if (!::ClearCommError(fPort, &errors, &stat))
                    rest = TRead::Failed;
                else if (::WaitForSingleObject(fStop.Get(), 20) == WAIT_OBJECT_0)
                    return;
            }
            if (rest == TRead::Failed) {
                if (Stopping())
                    return;
                fCallbacks.lost("ComWin32: " + SystemErrorText(EIO));
                return;
            }
        }
    }

    HANDLE fPort;
    THandle fStop;
    THandle fReadDone;
    std::string fName;
    Callbacks fCallbacks;
    std::thread fThread;
};

void Configure(HANDLE port, int baud, const std::string& path) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(port, &dcb))
        throw ECommError(OpenErrorText(path, static_cast<int>(::GetLastError())));
    dcb.BaudRate = static_cast<DWORD>(baud);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    // DTR raised and RTS dropped, as the reader's line has always been set.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(port, &dcb))
        throw ECommError("error " + Shown(path) + ": " + WindowsErrorText(::GetLastError()));
    // A read ends 1 ms after the last byte and waits as long as it takes for
    // the first. Time-outs that make a read return at once are not used:
    // under Wine such a read waits its whole total time.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 1;
    if (!::SetCommTimeouts(port, &timeouts))
        throw ECommError("error " + Shown(path) + ": " + WindowsErrorText(::GetLastError()));
    ::PurgeComm(port, PURGE_RXCLEAR);
}

} // namespace

std::unique_ptr<TSerialPort> TSerialPort::Open(const std::string& path, const std::string& name, int baud,
                                               Callbacks callbacks) {
    if (path.empty())
        throw ECommError(OpenErrorText(path, ERROR_FILE_NOT_FOUND));
    // No sharing: another program (or another reader of ours) holding the
    // port makes it busy.
    const HANDLE port = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        throw ECommError(OpenErrorText(path, static_cast<int>(::GetLastError())));
    try {
        Configure(port, baud, path);
    } catch (...) {
        ::CloseHandle(port);
        throw;
    }
    return std::make_unique<TWin32SerialPort>(port, name, std::move(callbacks));
}

// ---- the ports this machine has

namespace {

TSerialKind KindOfDriver(const std::string& device) {
    const QString d = QString::fromStdString(device).toLower();
    if (d.contains(QLatin1String("silabser")))
        return TSerialKind::SiliconLabs;
    if (d.contains(QLatin1String("usbser")))
        return TSerialKind::UsbCdc;
    if (d.contains(QLatin1String("prolific")))
        return TSerialKind::Prolific;
    if (d.startsWith(QLatin1String("\\device\\serial")))
        return TSerialKind::BuiltIn;
    return TSerialKind::UsbSerial;
}

// "COM2" < "COM10".
bool PortLess(const TSerialDevice& a, const TSerialDevice& b) {
    const auto number = [](const std::string& port) {
        size_t digits = port.find_first_of("0123456789");
        return digits == std::string::npos ? 0 : std::atoi(port.c_str() + digits);
    };
    const int na = number(a.port), nb = number(b.port);
    return na != nb ? na < nb : a.port < b.port;
}

} // namespace

// The map names each port's driver object (\Device\Silabser0 = COM3); the
// arguments are the POSIX roots and mean nothing here. Read with the
// registry calls: QSettings cannot name values that hold backslashes.
std::vector<TSerialDevice> ListSerialDevices(const std::string&, const std::string&) {
    std::vector<TSerialDevice> out;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return out;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        wchar_t value[256];
        DWORD nameLength = 256;
        DWORD valueBytes = sizeof value;
        DWORD type = 0;
        const LSTATUS rc =
            ::RegEnumValueW(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(value), &valueBytes);
        if (rc == ERROR_MORE_DATA)
            continue;
        if (rc != ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        size_t chars = valueBytes / sizeof(wchar_t);
        while (chars > 0 && value[chars - 1] == L'\0')
            --chars;
        TSerialDevice d;
        d.port = QString::fromWCharArray(value, static_cast<int>(chars)).toStdString();
        d.driver = QString::fromWCharArray(name, static_cast<int>(nameLength)).toStdString();
        d.kind = KindOfDriver(d.driver);
        d.path = kDevicePrefix + d.port;
        if (!d.port.empty())
            out.push_back(d);
    }
    ::RegCloseKey(key);
    std::sort(out.begin(), out.end(), PortLess);
    return out;
}

// COM names stay with an adapter across replugging: they are the stable names.
std::string PortName(const TSerialDevice& d) {
    return d.port;
}

std::string PortLabel(const TSerialDevice& d) {
    return d.port + " - " + SerialKindName(d.kind);
}

// A DOS device of that name exists: "COM5" (or "\\.\COM5") that the map may
// not list, such as a port Wine makes from a link in dosdevices.
bool IsCharacterDevicePort(const std::string& port, const std::string&) {
    const std::string name = Shown(port);
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos)
        return false;
    wchar_t target[1024];
    return ::QueryDosDeviceW(Wide(name).c_str(), target, 1024) != 0;
}

std::vector<std::string> TSysfsSerialDiscovery::GetSerialPorts() {
    std::vector<std::string> list;
    ::varlisk::GetSerialPorts(list, fSysfsRoot);
    return list;
}

std::string TSysfsSerialDiscovery::GetPreferredSerialPort() {
    return ::varlisk::GetPreferredSerialPort(fSysfsRoot, fDevRoot);
}

bool TSysfsSerialDiscovery::IsPortPresent(const std::string& port) {
    for (const auto& p : GetSerialPorts())
        if (QString::fromStdString(p).compare(QString::fromStdString(Shown(port)), Qt::CaseInsensitive) == 0)
            return true;
    return IsCharacterDevicePort(port, fDevRoot);
}

} // namespace varlisk
