// The serial line's OS part: the port on termios and the ports this machine
// has, read from sysfs and /dev/serial/by-id. The only file of the reader
// that calls the system; its Win32 twin implements the same TSerialPort and
// discovery functions.

#include "badge/SerialDiscovery.h"
#include "badge/SerialLine.h"

#include "system/Clock.h"
#include "system/SystemErrors.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <linux/serial.h>
#include <map>
#include <optional>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace varlisk {

// Turns an errno from opening or locking a port into the Italian text the user sees; errors not
// listed here fall back to the system's own text inside parentheses.
std::string OpenErrorText(const std::string& path, int code) {
    switch (code) {
    case EACCES:
    case EPERM: {
        std::string groupName = "dialout";
        struct stat st {};
        // If the device cannot be stat'ed or its group id has no entry, the message names
        // "dialout" instead of the device's actual group.
        if (::stat(path.c_str(), &st) == 0) {
            if (const struct group* g = ::getgrgid(st.st_gid))
                groupName = g->gr_name;
        }
        return "Permesso negato su " + path + ": aggiungere l'utente al gruppo " + groupName +
               " (gruppo del dispositivo) e rientrare nella sessione";
    }
    case EBUSY:
        return path + ": porta occupata da un altro programma";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return path + ": porta non trovata (lettore scollegato?)";
    case ENOTTY:
        return path + ": non \xE8 una porta seriale";
    case EIO:
        return path + ": errore di ingresso/uscita sulla porta";
    default:
        return path + ": porta non utilizzabile (" + SystemErrorText(code) + ")";
    }
}

namespace {

// Only the rates in this table are accepted; any other value, such as 14400, throws before the
// port's settings are touched, because Configure calls this before tcgetattr.
speed_t TermiosSpeed(int baud) {
    static const std::pair<int, speed_t> kSpeeds[] = {
        {1200, B1200},   {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
        {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
    };
    for (const auto& [value, speed] : kSpeeds)
        if (value == baud)
            return speed;
    throw ECommError("Velocit\xE0 di " + std::to_string(baud) + " baud non supportata dalle porte seriali di Linux");
}

// Unix98 pseudo-terminal slaves (majors 136 to 143) have no line: the
// kernel keeps them at eight data bits without parity whatever is asked.
bool IsPseudoTerminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    // Majors 136 to 143 are the Unix98 pty slave range; any other character device, and any fd
    // that is not a character device, counts as a real line.
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

bool ReadCounters(int fd, serial_icounter_struct& c) {
    return ::ioctl(fd, TIOCGICOUNT, &c) == 0;
}

// Compares two snapshots of the kernel's error counters and sets one bit for each counter that
// moved, so several kinds of error since the last wake give several bits. For example, overrun
// going from 3 to 4 and frame from 0 to 2 gives CE_OVERRUN|CE_FRAME = 0x0A, and LineErrorText then
// reports only one of them.
uint32_t LineErrors(const serial_icounter_struct& was, const serial_icounter_struct& now) {
    uint32_t errors = 0;
    if (now.buf_overrun != was.buf_overrun)
        errors |= CE_RXOVER;
    if (now.overrun != was.overrun)
        errors |= CE_OVERRUN;
    if (now.parity != was.parity)
        errors |= CE_RXPARITY;
    if (now.frame != was.frame)
        errors |= CE_FRAME;
    if (now.brk != was.brk)
        errors |= CE_BREAK;
    return errors;
}

class TPosixSerialPort : public TSerialPort {
public:
    // Takes ownership of fd. The wake pipe must exist before the thread starts, because Run polls
    // its read end. If pipe2 fails, the destructor will not run, so the fd is released here before
    // throwing and no thread is ever started.
    TPosixSerialPort(int fd, std::string name, Callbacks callbacks)
        : fFd(fd), fName(std::move(name)), fCallbacks(std::move(callbacks)) {
        if (::pipe2(fWake, O_CLOEXEC | O_NONBLOCK) != 0) {
            const int code = errno;
            Release();
            throw ECommError(fName + ": " + SystemErrorText(code));
        }
        fThread = std::thread([this] { Run(); });
    }
    // The byte written to the pipe makes poll return and Run exit. The join has to come before
    // Release, so the thread never reads or polls an fd that is already closed. Input still queued
    // on the port is then discarded.
    ~TPosixSerialPort() override {
        const char stop = 1;
        [[maybe_unused]] const ssize_t n = ::write(fWake[1], &stop, 1);
        if (fThread.joinable())
            fThread.join();
        ::tcflush(fFd, TCIFLUSH);
        Release();
        ::close(fWake[0]);
        ::close(fWake[1]);
    }

private:
    void Release() {
        // The exclusive flag stays on a tty after close() while anything else
        // holds it open (the other end of a pty, a getty): a normal user
        // would find the port busy forever after.
        ::ioctl(fFd, TIOCNXCL);
        ::close(fFd);
    }

    // Waits with no timeout on the port and the wake pipe together. Each wake reads everything
    // that is queued, hands it over, checks the error counters and then decides whether the line
    // is gone.
    void Run() {
        serial_icounter_struct last{};
        // Where TIOCGICOUNT is not supported, for example on a pty, the counters are never read
        // again and no line error is ever reported.
        const bool haveCounters = ReadCounters(fFd, last);
        for (;;) {
            pollfd fds[2] = {{fFd, POLLIN, 0}, {fWake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                // A failing poll other than EINTR is reported and retried after 100 ms, so a
                // persistent failure does not spin the CPU.
                fCallbacks.error("ComWin32: " + SystemErrorText(errno));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            // The stop request is checked before any read, so input that is pending at stop is
            // never delivered; the destructor flushes it instead.
            if (fds[1].revents != 0)
                return;
            // Taken right after poll returns and before the reads, so firstAt marks when input
            // showed up and lastAt marks when draining ended.
            const int64_t firstAt = TickCountMs();
            std::string bytes;
            bool readFailed = false;
            if (fds[0].revents & POLLIN) {
                char buffer[4096];
                // The fd is non-blocking, so this loop drains everything that is queued and ends
                // on EAGAIN. A return of 0 means end of file; it ends the loop without counting as
                // a failure.
                for (;;) {
                    const ssize_t n = ::read(fFd, buffer, sizeof buffer);
                    if (n > 0) {
                        bytes.append(buffer, static_cast<size_t>(n));
                        continue;
                    }
                    if (n < 0 && errno == EINTR)
                        continue;
                    readFailed = n < 0 && errno != EAGAIN;
                    break;
                }
            }
            // Only non-empty reads are handed over, which is why a wake caused only by a hang-up
            // delivers no bytes.
            if (!bytes.empty())
                fCallbacks.bytes(std::move(bytes), firstAt, TickCountMs());
            serial_icounter_struct now{};
            // last moves forward only after a successful read of the counters, so a change seen
            // during a failed read is still reported at the next wake.
            if (haveCounters && ReadCounters(fFd, now)) {
                if (const uint32_t errors = LineErrors(last, now))
                    fCallbacks.error(fName + ": " + LineErrorText(errors));
                last = now;
            }
            // A hung-up tty answers every read with EOF or EIO from now on.
            if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                // Bytes read during this same wake have already been handed over, so the lost call
                // comes after the last input. The thread ends after it, and nothing polls the port
                // again.
                fCallbacks.lost("ComWin32: " + SystemErrorText(EIO));
                return;
            }
            // A read error other than EAGAIN, with no hang-up flag from poll, is also treated as
            // losing the port.
            if (readFailed) {
                fCallbacks.lost(fName + ": Read COM Failed");
                return;
            }
        }
    }

    int fFd;
    // Run polls index 0 and the destructor writes to index 1. Both stay -1 if pipe2 fails.
    int fWake[2] = {-1, -1};
    std::string fName;
    Callbacks fCallbacks;
    std::thread fThread;
};

// Sets raw 8N1 with no parity, no hardware flow control and no software flow control. CLOCAL makes
// the port ignore carrier. VMIN and VTIME set to 0, together with O_NONBLOCK, make each read
// return whatever is queued without waiting.
void Configure(int fd, int baud, const std::string& path) {
    const speed_t speed = TermiosSpeed(baud);
    termios t{};
    if (::tcgetattr(fd, &t) != 0)
        throw ECommError("error " + path + ": " + SystemErrorText(errno));
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD | CS8;
    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    // glibc reports EINVAL when the driver kept another data size or parity;
    // on a pty that is the normal answer, not a fault.
    if (::tcsetattr(fd, TCSANOW, &t) != 0 && !(errno == EINVAL && IsPseudoTerminal(fd)))
        throw ECommError("error " + path + ": " + SystemErrorText(errno));
    // DTR raised and RTS dropped, as the reader's line has always been set.
    // A pty has no modem lines (ENOTTY): that is not an error.
    int dtr = TIOCM_DTR;
    ::ioctl(fd, TIOCMBIS, &dtr);
    int rts = TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &rts);
}

} // namespace

// Steps run in a fixed order: open, a tty check, an advisory lock, exclusive mode, configuration,
// then the reader thread. Every failure closes the fd before throwing. An empty path is reported
// as a port that was not found.
std::unique_ptr<TSerialPort> TSerialPort::Open(const std::string& path, const std::string& name, int baud,
                                               Callbacks callbacks) {
    if (path.empty())
        throw ECommError(OpenErrorText(path, ENOENT));
    // O_NONBLOCK keeps open from waiting for carrier and keeps the reader's drain loop from
    // blocking. O_NOCTTY keeps the port from becoming the process's controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw ECommError(OpenErrorText(path, errno));
    // Only one reason is kept: a non-tty is reported as ENOTTY and the lock is not attempted; a
    // failed lock is reported as EBUSY.
    int code = 0;
    if (!::isatty(fd))
        code = ENOTTY;
    // No sharing: another program (or another reader of ours) holding the
    // port makes it busy.
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        code = EBUSY;
    if (code != 0) {
        ::close(fd);
        throw ECommError(OpenErrorText(path, code));
    }
    ::ioctl(fd, TIOCEXCL);
    try {
        Configure(fd, baud, path);
    } catch (...) {
        // A port that cannot be set up is not kept busy.
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        throw;
    }
    // If the constructor throws because of pipe2, it has already released the fd, so nothing is
    // closed here.
    return std::make_unique<TPosixSerialPort>(fd, name, std::move(callbacks));
}

// ---- the ports this machine has

namespace fs = std::filesystem;

namespace {

// "ttyS2" < "ttyS10": digit runs compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
    // Walks both strings together, comparing runs of digits by value. For "ttyS2" against
    // "ttyS10", the letters match, then the runs "2" and "10" have lengths 1 and 2, so the result
    // is true.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            const std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // Leading zeros are stripped before comparing. An all-zero run gives npos, which is
            // clamped to an empty string, so "00" and "0" compare equal and the scan continues
            // after them.
            const std::string ta = na.substr(std::min(na.find_first_not_of('0'), na.size()));
            const std::string tb = nb.substr(std::min(nb.find_first_not_of('0'), nb.size()));
            if (ta.size() != tb.size())
                return ta.size() < tb.size();
            if (ta != tb)
                return ta < tb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // When one string runs out, the one with less left over is the smaller, so "tty" sorts before
    // "ttyS0". Two strings that end together are equal, which gives false.
    return a.size() - i < b.size() - j;
}

// Returns an empty string when the file is missing or cannot be read.
std::string ReadFirstLine(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

// The driver link reads ".../bus/<bus>/drivers/<driver>".
bool DriverOf(const fs::path& ttyDir, std::string& bus, std::string& driver) {
    std::error_code ec;
    // Ttys with no device/driver link, such as the virtual consoles, fail here and are left out of
    // the list.
    const fs::path target = fs::read_symlink(ttyDir / "device" / "driver", ec);
    if (ec)
        return false;
    driver = target.filename().string();
    const fs::path drivers = target.parent_path();
    // The link must end in ".../drivers/<driver>"; any other shape gives no bus name and skips the
    // tty.
    if (drivers.filename() != "drivers")
        return false;
    bus = drivers.parent_path().filename().string();
    return !driver.empty();
}

// Driver names are tested before the generic bus, so a cp210x or pl2303 tty gets its own kind even
// when its bus is usb-serial. Anything that matches nothing is not listed.
std::optional<TSerialKind> KindOf(const std::string& bus, const std::string& driver) {
    if (driver == "cp210x")
        return TSerialKind::SiliconLabs;
    if (driver == "cdc_acm")
        return TSerialKind::UsbCdc;
    if (driver == "pl2303")
        return TSerialKind::Prolific;
    if (driver == "serial8250" || (driver == "port" && bus == "serial-base"))
        return TSerialKind::BuiltIn;
    if (bus == "usb-serial")
        return TSerialKind::UsbSerial;
    return std::nullopt;
}

} // namespace

namespace {

// udev's links: serial/by-id/<name> -> ../../ttyUSB0. The first name in
// order for each port.
std::map<std::string, std::string> StableNames(const std::string& devRoot) {
    // Keyed by the link target's file name, for example "ttyUSB0". The links are sorted and
    // emplace never overwrites a key, so the alphabetically first link wins for each port. A
    // missing directory gives an empty map.
    std::map<std::string, std::string> byPort;
    std::error_code ec;
    const fs::path dir = fs::path(devRoot) / "serial" / "by-id";
    std::vector<fs::path> links;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        links.push_back(it->path());
    std::sort(links.begin(), links.end());
    for (const auto& link : links) {
        std::error_code lec;
        const fs::path target = fs::read_symlink(link, lec);
        if (!lec)
            byPort.emplace(target.filename().string(), link.string());
    }
    return byPort;
}

// The product string of the USB device a tty belongs to: a few levels up
// from the tty's device (interface, then device).
std::string UsbProduct(const fs::path& ttyDir) {
    std::error_code ec;
    // canonical resolves the sysfs link to the real device directory, so parent_path climbs the
    // device tree. At most four levels are tried, and an empty string is returned if none has a
    // product file.
    fs::path dir = fs::canonical(ttyDir / "device", ec);
    for (int level = 0; !ec && level < 4 && !dir.empty(); ++level) {
        if (fs::exists(dir / "product", ec))
            return ReadFirstLine(dir / "product");
        dir = dir.parent_path();
    }
    return {};
}

} // namespace

// Ttys are sorted naturally and dropped when they have no driver link, have an unknown kind, or
// are 8250 slots with no chip. Each one kept is opened as devRoot/name, with the by-id link and
// the USB product added where known.
std::vector<TSerialDevice> ListSerialDevices(const std::string& sysfsRoot, const std::string& devRoot) {
    std::vector<TSerialDevice> result;
    const auto stable = StableNames(devRoot);
    std::error_code ec;
    const fs::path classDir = fs::path(sysfsRoot) / "class" / "tty";
    std::vector<std::string> names;
    for (fs::directory_iterator it(classDir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end(), NaturalLess);
    for (const auto& name : names) {
        const fs::path dir = classDir / name;
        std::string bus, driver;
        if (!DriverOf(dir, bus, driver))
            continue;
        const auto kind = KindOf(bus, driver);
        if (!kind)
            continue;
        // The 8250 driver keeps a tty for every possible UART; type 0 means
        // no chip answers behind it.
        if (*kind == TSerialKind::BuiltIn && ReadFirstLine(dir / "type") == "0")
            continue;
        // byId and product start empty and are filled only when a link or a product string is
        // found.
        TSerialDevice d{name, driver, *kind, devRoot + "/" + name, {}, {}};
        if (auto it = stable.find(name); it != stable.end())
            d.byId = it->second;
        if (IsUsbSerial(*kind))
            d.product = UsbProduct(dir);
        result.push_back(std::move(d));
    }
    return result;
}

// The by-id link is preferred because it follows the adapter, while the tty name can change
// between pluggings.
std::string PortName(const TSerialDevice& d) {
    return d.byId.empty() ? d.port : d.byId;
}

std::string PortLabel(const TSerialDevice& d) {
    std::string label = d.port + " - " + d.driver;
    if (!d.product.empty())
        label += ", " + d.product;
    return label;
}

// A bare name is looked up under devRoot, and an absolute path is used as given. stat follows
// symlinks, so a by-id or pty link counts when it points to a character device.
bool IsCharacterDevicePort(const std::string& port, const std::string& devRoot) {
    if (port.empty())
        return false;
    const std::string path = port.front() == '/' ? port : devRoot + "/" + port;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// All by-id names come first, then every kernel name, so a port that has a by-id link appears
// twice under two spellings.
std::vector<std::string> TSysfsSerialDiscovery::GetSerialPorts() {
    const auto devices = ListSerialDevices(fSysfsRoot, fDevRoot);
    std::vector<std::string> list;
    for (const auto& d : devices)
        if (!d.byId.empty())
            list.push_back(d.byId);
    for (const auto& d : devices)
        list.push_back(d.port);
    return list;
}

std::string TSysfsSerialDiscovery::GetPreferredSerialPort() {
    return varlisk::GetPreferredSerialPort(fSysfsRoot, fDevRoot);
}

// Exact string match against the listing; failing that, any existing character device counts, so a
// pty link that sysfs does not list is still present.
bool TSysfsSerialDiscovery::IsPortPresent(const std::string& port) {
    const auto ports = GetSerialPorts();
    if (std::find(ports.begin(), ports.end(), port) != ports.end())
        return true;
    return IsCharacterDevicePort(port, fDevRoot);
}

} // namespace varlisk
