#pragma once

// One serial line, held by this program alone and read by a thread of its
// own: every piece of input reaches the owner's thread through a queued call,
// with the times it arrived. Only the OS part (TSerialPort) differs between
// systems: SerialLinePosix.cpp does it with termios, SerialLineWin32.cpp
// with the Win32 communications calls.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

class QObject;

namespace varlisk {

class ECommError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Line-error bits as the original program's reports know them.
constexpr uint32_t CE_RXOVER = 0x01;
constexpr uint32_t CE_OVERRUN = 0x02;
constexpr uint32_t CE_RXPARITY = 0x04;
constexpr uint32_t CE_FRAME = 0x08;
constexpr uint32_t CE_BREAK = 0x10;
constexpr uint32_t CE_TXFULL = 0x100;
constexpr uint32_t CE_IOE = 0x400;
constexpr uint32_t CE_MODE = 0x8000;
// The text of a line-error mask: the first set bit in report order wins.
std::string LineErrorText(uint32_t errors);

// Why a port would not open, in Italian, for the user: a refused permission
// names the device's group to join, a busy port says so. code is the
// system's error number.
std::string OpenErrorText(const std::string& path, int code);

// The device namespace: a bare name lives under it, an absolute path (a pty
// link, a by-id name; on Windows "\\.\COM5") is used as given.
// The defaults name ports of the system the program runs on, so that no
// Linux device name reaches a Windows desk's settings or messages.
#ifdef _WIN32
constexpr const char* kDevicePrefix = "\\\\.\\";
constexpr char kDevicePathStart = '\\';
constexpr const char* kDefaultLinePort = "COM2";
constexpr const char* kDefaultBruPort = "COM3";
#else
constexpr const char* kDevicePrefix = "/dev/";
constexpr char kDevicePathStart = '/';
constexpr const char* kDefaultLinePort = "ttyS1";
constexpr const char* kDefaultBruPort = "ttyS2";
#endif

// An open port as the OS gives it: exclusive, raw, 8 data bits, no parity,
// one stop bit, watched by a thread that calls back from that thread.
// Destroying it stops the thread and lets the port go.
class TSerialPort {
public:
    struct Callbacks {
        // Bytes read, with when the port showed input and when they were read
        // (monotonic milliseconds).
        std::function<void(std::string bytes, int64_t firstAt, int64_t lastAt)> bytes;
        std::function<void(std::string text)> error;
        // The port is gone (adapter unplugged, pty closed), with the text to
        // report; the thread ends after it.
        std::function<void(std::string text)> lost;
    };
    // Throws ECommError with the reason in Italian. name is what error
    // texts are prefixed with.
    static std::unique_ptr<TSerialPort> Open(const std::string& path, const std::string& name, int baud,
                                             Callbacks callbacks);
    virtual ~TSerialPort() = default;
};

class TSerialLine {
public:
    using BytesHandler = std::function<void(const std::string& bytes, int64_t firstAt, int64_t lastAt)>;
    using ErrorHandler = std::function<void(const std::string& text)>;

    // Handlers run in the thread that creates the line.
    TSerialLine();
    ~TSerialLine();
    TSerialLine(const TSerialLine&) = delete;
    TSerialLine& operator=(const TSerialLine&) = delete;

    // Reopens an open line under the new name.
    void SetPort(const std::string& name);
    // As set, without the device prefix.
    std::string Port() const;
    // With the prefix: what is opened.
    const std::string& Path() const { return fPath; }
    void SetBaudRate(int bitsPerSecond) { fBaud = bitsPerSecond; }
    int BaudRate() const { return fBaud; }

    // Throws ECommError; an open line is closed first.
    void Open();
    void Close();
    bool IsOpen() const { return fPort != nullptr; }
    // Input already read from the port whose hand-over has not run yet.
    bool InputInFlight() const { return fInFlight && *fInFlight > 0; }

    BytesHandler OnBytes;
    // A line error or the port lost while open ("ComWin32: ..."); a lost
    // port is closed before this runs, so it can be opened again.
    ErrorHandler OnError;

private:
    std::string fPath = std::string(kDevicePrefix) + kDefaultLinePort;
    int fBaud = 9600;
    std::unique_ptr<QObject> fTarget;
    std::unique_ptr<TSerialPort> fPort;
    // Counts openings, so a hand-over of an earlier opening never reaches a newer one.
    uint64_t fGeneration = 0;
    std::shared_ptr<std::atomic<int>> fInFlight;
};

} // namespace varlisk
