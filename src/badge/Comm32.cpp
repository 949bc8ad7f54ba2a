/*
 * Runs a serial tty on Linux. TComm32 opens the device for itself alone, maps its rate, parity,
 * data and stop settings and DCB-style flags onto termios and the modem lines, and reads and
 * writes it without blocking. Each open builds a TC32Thread. That thread polls the descriptor and
 * its close descriptor, turns kernel line counters and arriving input into ev* status and CE_*
 * error bits, and hands them to PortEvent: directly on its own thread, or through a queued call it
 * waits for. An open-generation counter makes events from an earlier open do nothing. A lost port
 * is closed, on the main thread when the event thread finds the loss.
 */
#include "badge/Comm32.h"

#include "system/QueuedCall.h"
#include "system/SystemErrors.h"
#include "system/Text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace varlisk {

namespace {

// BaudRateValue and BaudRateFromValue convert by position, so entry i is the rate of TBaudRate i;
// the list is not sorted (256000 comes before 230400).
constexpr int kRates[kBaudRateCount] = {110,   300,   600,   1200,   2400,   4800,   9600,   14400,  19200, 28800,
                                        38400, 56000, 57600, 115200, 128000, 256000, 230400, 460800, 921600};

// The rates termios can set; the others (14400, 28800, 56000, 128000,
// 256000) exist on Windows drivers only.
std::optional<speed_t> TermiosSpeed(TBaudRate rate) {
    // A nullopt here makes ApplyLineSettings throw with the rate in its message, before the tty is
    // touched.
    switch (rate) {
    case TBaudRate::cbr110:
        return B110;
    case TBaudRate::cbr300:
        return B300;
    case TBaudRate::cbr600:
        return B600;
    case TBaudRate::cbr1200:
        return B1200;
    case TBaudRate::cbr2400:
        return B2400;
    case TBaudRate::cbr4800:
        return B4800;
    case TBaudRate::cbr9600:
        return B9600;
    case TBaudRate::cbr19200:
        return B19200;
    case TBaudRate::cbr38400:
        return B38400;
    case TBaudRate::cbr57600:
        return B57600;
    case TBaudRate::cbr115200:
        return B115200;
    case TBaudRate::cbr230400:
        return B230400;
    case TBaudRate::cbr460800:
        return B460800;
    case TBaudRate::cbr921600:
        return B921600;
    default:
        return std::nullopt;
    }
}

// A rejected piece throws out of SetConnectString before fdcbFlags is stored, but the pieces
// before it (device name, rate) have already been applied.
long PieceToInt(const std::string& piece) {
    // As strict as the original conversion: optional sign, digits within 32
    // bits, nothing else.
    const std::optional<int> value = ParseInteger(piece);
    if (!value)
        throw std::invalid_argument("Valore numerico non valido: '" + piece + "'");
    return *value;
}

// Empty pieces are kept, so positions stay fixed: "a,,b" gives {"a", "", "b"}, "a," gives {"a",
// ""}, and "" gives {""}, so the result always has at least one piece.
std::vector<std::string> SplitCommas(const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t comma = s.find(',', start);
        parts.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return parts;
}

// The value of the first "key=value" piece, key without case; nullopt when absent.
std::optional<std::string> KeyValue(const std::vector<std::string>& parts, const std::string& key) {
    // The key is compared after lowering it, so callers pass lower-case keys; the value is lowered
    // too, so "DTR=HS" matches "hs". The first match wins and later duplicates are ignored.
    for (const auto& p : parts) {
        const size_t eq = p.find('=');
        if (eq != std::string::npos && LowerAscii(p.substr(0, eq)) == key)
            return LowerAscii(p.substr(eq + 1));
    }
    return std::nullopt;
}

// Fails on drivers without interrupt counters, a pty for example; Execute then samples no modem or
// error changes.
bool ReadCounters(int fd, serial_icounter_struct& c) {
    return ::ioctl(fd, TIOCGICOUNT, &c) == 0;
}

// Unix98 pseudo-terminal slaves (majors 136 to 143) have no line: the
// kernel keeps them at eight data bits without parity whatever is asked.
bool IsPseudoTerminal(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    // For example, /dev/pts/3 has major 136 and counts as a pty; a USB serial adapter's major lies
    // outside 136 to 143 and does not.
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

} // namespace

// Builds a message the operator can act on. For permission errors it names the device's own group,
// and keeps "dialout" when stat or the group lookup fails.
std::string OpenErrorText(const std::string& path, int code) {
    switch (code) {
    case EACCES:
    case EPERM: {
        std::string groupName = "dialout";
        struct stat st {};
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

// Indexes kRates by the enum's ordinal, so rate must be one of the kBaudRateCount values.
int BaudRateValue(TBaudRate rate) {
    return kRates[static_cast<int>(rate)];
}

// Exact match only: 9601 gives nullopt, and SetConnectString then keeps the rate it had.
std::optional<TBaudRate> BaudRateFromValue(long bitsPerSecond) {
    for (int i = 0; i < kBaudRateCount; ++i)
        if (kRates[i] == bitsPerSecond)
            return static_cast<TBaudRate>(i);
    return std::nullopt;
}

// Only the first set bit in table order is named: CE_FRAME together with CE_OVERRUN gives
// "OVERRUN". No known bit gives an empty string.
std::string LineErrorText(uint32_t errors) {
    static const std::pair<uint32_t, const char*> kTexts[] = {
        {CE_OVERRUN, "OVERRUN"},   {CE_RXOVER, "RX OVERFLOW"}, {CE_RXPARITY, "RX PARITY ERROR"},
        {CE_BREAK, "BREAK ERROR"}, {CE_FRAME, "FRAME ERROR"},  {CE_IOE, "I/O ERROR"},
        {CE_MODE, "MODE ERROR"},   {CE_TXFULL, "TX FULL"},
    };
    for (const auto& [bit, text] : kTexts)
        if (errors & bit)
            return text;
    return {};
}

// ---------------------------------------------------------------- TC32Thread

TC32Thread::TC32Thread(int handleCom, TWindowHandle winHost, bool eventsInThread, TC32EventType monitorEvents,
                       QObject* mainThreadTarget, TC32Event onSignal,
                       std::shared_ptr<const std::atomic<uint64_t>> bytesRead,
                       std::shared_ptr<std::atomic<int64_t>> arrival)
    : FHandleCom(handleCom), WinHost(winHost), fEventsInThread(eventsInThread), fMask(monitorEvents),
      fTarget(mainThreadTarget), FOnSignal(std::move(onSignal)), fBytesRead(std::move(bytesRead)),
      fArrival(std::move(arrival)) {}

// ReleaseThread also wakes a Signal that is blocked waiting for the main thread, so WaitFor cannot
// wait forever on a thread stuck in that wait.
TC32Thread::~TC32Thread() {
    ReleaseThread();
    WaitFor();
}

// After the base release, marks the shared hand-over released and wakes it. A waiting Signal
// returns at once, and a queued call that still runs later skips the handler.
void TC32Thread::ReleaseThread() {
    TReleasableThread::ReleaseThread();
    std::lock_guard lock(fHandover->lock);
    fHandover->released = true;
    fHandover->cv.notify_all();
}

// When events run in the thread, the handler is called directly. Otherwise it runs on the main
// thread and this call blocks until it has run, so Execute sees the handler's reads in fBytesRead
// before it samples again.
void TC32Thread::Signal(uint32_t status, uint32_t errors) {
    if (fEventsInThread) {
        FOnSignal(status, errors);
        return;
    }
    // A copy of the shared hand-over: it stays alive in the queued call even after this thread
    // object is destroyed.
    auto h = fHandover;
    {
        std::lock_guard lock(h->lock);
        // Cleared before queueing, so the wait below cannot take the previous call's completion
        // for this one.
        h->done = false;
    }
    // The handler may close the port and so destroy this thread object:
    // the queued call keeps its own copies and touches only the hand-over.
    TC32Event handler = FOnSignal;
    QueueCall(fTarget, [h, handler, status, errors] {
        bool released;
        {
            std::lock_guard lock(h->lock);
            released = h->released;
        }
        if (!released)
            handler(status, errors);
        std::lock_guard lock(h->lock);
        h->done = true;
        h->cv.notify_all();
    });
    std::unique_lock lock(h->lock);
    h->cv.wait(lock, [&] { return h->done || h->released; });
}

// Loops until terminated or the port is lost. Each pass waits in poll, builds status and error
// bits from readable input, counter changes and unread input, masks them with fMask, and calls
// Signal when anything is set.
void TC32Thread::Execute() {
    const uint32_t modemEvents = evCTS | evDSR | evRing | evRlsd;
    serial_icounter_struct last{};
    const bool haveCounters = ReadCounters(FHandleCom, last);
    auto queued = [this] {
        int n = 0;
        return ::ioctl(FHandleCom, TIOCINQ, &n) == 0 ? n : 0;
    };
    // Bytes a handler left unread without reading anything. Like the
    // original port event, "received" is then announced again only when more
    // bytes arrive, so a handler that does not read cannot make this loop spin.
    int leftUnread = 0;
    uint64_t readMark = 0;
    while (!Terminated()) {
        // With bytes left unread, POLLIN is not asked for: the queued input would wake poll at
        // once on every pass. It is sampled every 20 ms instead.
        const bool wantRx = (fMask & evRxChar) && leftUnread == 0;
        pollfd fds[2] = {{FHandleCom, static_cast<short>(wantRx ? POLLIN : 0), 0}, {CloseEventFd(), POLLIN, 0}};
        // Modem-line changes and growth of unread input do not wake poll():
        // they are sampled.
        int timeout = -1;
        // No timeout when nothing needs sampling, 50 ms for modem-line counters, and 20 ms (which
        // wins) while input sits unread.
        if (haveCounters && (fMask & modemEvents))
            timeout = 50;
        if (leftUnread > 0)
            timeout = 20;
        const int r = ::poll(fds, 2, timeout);
        // Any poll failure other than EINTR is reported, and the pause keeps a persistent failure
        // from spinning the loop.
        if (r < 0) {
            if (errno == EINTR)
                continue;
            PostReport(WinHost, nullptr, 0, "ComWin32: " + SystemErrorText(errno), kReportLevel, LocalNow());
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        // A wake-up from the close descriptor ends the loop before any event is built from this
        // pass.
        if (fds[1].revents != 0 || Terminated())
            break;

        uint32_t status = 0;
        uint32_t errors = 0;
        serial_icounter_struct now{};
        // Any counter that changed since the last sample sets its bit, whatever the size of the
        // change: frame errors going from 3 to 5 give one CE_FRAME. A break sets both an error and
        // a status bit.
        if (haveCounters && ReadCounters(FHandleCom, now)) {
            if (now.buf_overrun != last.buf_overrun)
                errors |= CE_RXOVER;
            if (now.overrun != last.overrun)
                errors |= CE_OVERRUN;
            if (now.parity != last.parity)
                errors |= CE_RXPARITY;
            if (now.frame != last.frame)
                errors |= CE_FRAME;
            if (now.brk != last.brk) {
                errors |= CE_BREAK;
                status |= evBreak;
            }
            if (now.cts != last.cts)
                status |= evCTS;
            if (now.dsr != last.dsr)
                status |= evDSR;
            if (now.rng != last.rng)
                status |= evRing;
            if (now.dcd != last.dcd)
                status |= evRlsd;
            last = now;
        }
        // evError is set before masking. Signal still runs when the mask removes evError, because
        // the test below also looks at errors.
        if (errors)
            status |= evError;
        if (fds[0].revents & POLLIN) {
            status |= evRxChar;
            *fArrival = TickCountMs();
        }
        // Unread input is announced again only if the queue grew or a handler read something since
        // the last mark. For example, 10 left and 12 now announces; 10 left, 10 now and no read
        // stays quiet.
        if (leftUnread > 0) {
            const int q = queued();
            if (q > leftUnread || *fBytesRead != readMark)
                status |= evRxChar;
            leftUnread = q;
        }
        status &= fMask;

        // poll reports hang-up and errors even when POLLIN was not requested, so a lost port is
        // seen while input is being sampled.
        const bool lost = (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        if (lost) {
            // A hung-up tty answers every read with EOF or EIO from now on.
            PostReport(WinHost, nullptr, 0, "ComWin32: " + SystemErrorText(EIO), kReportLevel, LocalNow());
            status |= evPortLost;
        }
        // The read counter is marked before the handler runs. After it, an unchanged counter means
        // the handler read nothing, and the queued bytes become leftUnread. Any read returns the
        // loop to waiting on POLLIN.
        readMark = *fBytesRead;
        if (status != 0 || errors != 0)
            Signal(status, errors);
        if (lost || Terminated())
            break;
        if (status & evRxChar) {
            const uint64_t before = readMark;
            readMark = *fBytesRead;
            leftUnread = readMark == before ? queued() : 0;
        }
    }
}

// ------------------------------------------------------------------ TComm32

TComm32::TComm32(TWindowHandle aWindow) : TFisicVector(aWindow), fMainThreadTarget(std::make_unique<QObject>()) {
    // Names without a leading '/' are kept with kDevicePrefix in front, as SetDeviceName stores
    // them.
    FDeviceName = std::string(kDevicePrefix) + "ttyS1";
}

// Close runs first so OnDisconnect still fires for an open port. The handler is cleared after
// that.
TComm32::~TComm32() {
    Close();
    OnDisconnect = nullptr;
}

// "ttyUSB0" is stored as kDevicePrefix + "ttyUSB0", and a path starting with '/' is kept as it is.
// The same name in either form returns without reopening. An active port is reopened through Open,
// which fires OnDisconnect and then OnConnect.
void TComm32::SetDeviceName(const std::string& value) {
    if (value == FDeviceName || (!value.empty() && kDevicePrefix + value == FDeviceName))
        return;
    if (value.empty())
        FDeviceName.clear();
    else if (value.front() == '/')
        FDeviceName = value;
    else
        FDeviceName = kDevicePrefix + value;
    if (FStato == TVectorState::vsActive)
        Open();
}

// Strips the prefix again so ConnectString writes the short name that SetConnectString accepts.
std::string TComm32::DeviceName() const {
    const std::string prefix = kDevicePrefix;
    if (FDeviceName.compare(0, prefix.size(), prefix) == 0)
        return FDeviceName.substr(prefix.size());
    return FDeviceName;
}

// Format: device, rate, parity letter, data bits, stop bits, then key=value pieces found anywhere
// in the list. For example, "ttyUSB0,9600,E,7,1,rts=hs" gives even parity, 7 bits, DTR on (the
// default when dtr is absent) and RTS handshake. Absent positional pieces keep their current
// values, but the flags are always rebuilt from scratch.
void TComm32::SetConnectString(const std::string& value) {
    uint32_t flags = kDcbBinary | kDcbParity;
    const auto parts = SplitCommas(value);
    if (parts.size() > 0)
        SetDeviceName(parts[0]);
    if (parts.size() > 1) {
        if (auto rate = BaudRateFromValue(PieceToInt(parts[1])))
            FBaudRate = *rate;
    }
    if (parts.size() > 2) {
        // Only the first letter counts, with no regard to case; an empty piece or any unknown
        // letter gives no parity.
        const char c =
            parts[2].empty() ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(parts[2][0])));
        FParity = c == 'E'   ? TParity::paEven
                  : c == 'M' ? TParity::paMark
                  : c == 'O' ? TParity::paOdd
                  : c == 'S' ? TParity::paSpace
                             : TParity::paNone;
    }
    if (parts.size() > 3) {
        const long bits = PieceToInt(parts[3]);
        // 4 to 7 map to da4 to da7 by offset; 8 and every other number give da8.
        FDatabits = (bits >= 4 && bits <= 7) ? static_cast<TDatabits>(bits - 4) : TDatabits::da8;
    }
    if (parts.size() > 4)
        FStopbits = PieceToInt(parts[4]) == 2 ? TStopbits::sb2_0 : TStopbits::sb1_0;

    const auto dtr = KeyValue(parts, "dtr");
    if (dtr == "hs")
        flags |= kDcbDtrHandshake;
    else if (dtr != "off")
        flags |= kDcbDtrOn;
    const auto rts = KeyValue(parts, "rts");
    if (rts == "on")
        flags |= kDcbRtsOn;
    else if (rts == "hs")
        flags |= kDcbRtsHandshake;
    else if (rts == "tg")
        flags |= kDcbRtsToggle;
    if (KeyValue(parts, "octs") == "on")
        flags |= kDcbOutxCtsFlow;
    if (KeyValue(parts, "odsr") == "on")
        flags |= kDcbOutxDsrFlow;
    if (KeyValue(parts, "idsr") == "on")
        flags |= kDcbDsrSensitivity;
    fdcbFlags = flags;
    // Applies the new settings only if the port is open; a closed port uses them at its next open.
    ReopenComm();
}

// Closes and reopens the descriptor and thread while keeping FStato. On failure, Close sets it
// idle and fires OnDisconnect before the error goes on to the caller.
void TComm32::ReopenComm() {
    if (FHandle < 0)
        return;
    CloseComm();
    try {
        OpenComm();
        StartEventThread();
    } catch (...) {
        // The port is shut now: say so, so the owner's supervision sees it.
        Close();
        throw;
    }
}

// Writes every key explicitly, so the result parsed by SetConnectString gives the same flags. The
// kParity order follows TParity's. A port on ttyUSB0 at 9600, N, 8, 1 with DTR on gives
// "ttyUSB0,9600,N,8,1,dtr=on,rts=off,octs=off,odsr=off,idsr=off".
std::string TComm32::ConnectString() const {
    static const char* kParity[] = {"N,", "O,", "E,", "M,", "S,"};
    std::string s = DeviceName() + "," + std::to_string(BaudRateValue(FBaudRate)) + ",";
    s += kParity[static_cast<int>(FParity)];
    s += std::to_string(4 + static_cast<int>(FDatabits)) + ",";
    s += FStopbits == TStopbits::sb1_0 ? "1," : "2,";
    s += (fdcbFlags & kDcbDtrHandshake) ? "dtr=hs," : (fdcbFlags & kDcbDtrOn) ? "dtr=on," : "dtr=off,";
    // Toggle is matched against the whole RTS field before the single RTS bits are tested.
    if ((fdcbFlags & kDcbRtsMask) == kDcbRtsToggle)
        s += "rts=tg,";
    else if (fdcbFlags & kDcbRtsOn)
        s += "rts=on,";
    else if (fdcbFlags & kDcbRtsHandshake)
        s += "rts=hs,";
    else
        s += "rts=off,";
    s += (fdcbFlags & kDcbOutxCtsFlow) ? "octs=on," : "octs=off,";
    s += (fdcbFlags & kDcbOutxDsrFlow) ? "odsr=on," : "odsr=off,";
    s += (fdcbFlags & kDcbDsrSensitivity) ? "idsr=on" : "idsr=off";
    return s;
}

// Close runs first, so reopening an open port fires OnDisconnect for the old one. A failure in
// OpenComm throws with the message from OpenErrorText.
bool TComm32::Open() {
    Close();
    if (!OpenComm())
        return false;
    // The port is open before its event thread runs: a handler running in
    // that thread (EventsInThread) reads the state, and must find it active
    // from the first event on.
    FEnabled = true;
    FStato = TVectorState::vsActive;
    try {
        StartEventThread();
    } catch (...) {
        // Restores the closed state, because StartEventThread has already released the handle.
        FEnabled = false;
        FStato = TVectorState::vsIdle;
        throw;
    }
    if (OnConnect)
        OnConnect(this, errno);
    return true;
}

// OnDisconnect fires only if the port was not idle, so closing twice reports once.
void TComm32::Close() {
    const bool wasOpen = FStato != TVectorState::vsIdle;
    CloseComm();
    if (wasOpen && OnDisconnect)
        OnDisconnect(this, errno);
    FEnabled = false;
    FStato = TVectorState::vsIdle;
}

bool TComm32::ConnectTo(const std::string& idRemote) {
    SetDeviceName(idRemote);
    return Open();
}

void TComm32::RaiseTermiosError() {
    const int code = errno;
    throw ECommError("error " + FDeviceName + ": " + SystemErrorText(code));
}

// Sets errno so OpenErrorText can explain a failure: ENOENT for an empty name, ENOTTY for a device
// that is not a terminal, EBUSY when the lock is held. Otherwise errno is what open() left.
bool TComm32::CreateCommHandle() {
    if (FDeviceName.empty()) {
        errno = ENOENT;
        return false;
    }
    const int fd = ::open(FDeviceName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (!::isatty(fd)) {
        ::close(fd);
        errno = ENOTTY;
        return false;
    }
    // No sharing: another program (or another reader of ours) holding the
    // port makes it busy, as it would be on the original system.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        errno = EBUSY;
        return false;
    }
    ::ioctl(fd, TIOCEXCL);
    FHandle = fd;
    return true;
}

// FHandle is -1 afterwards in every case; it is the closed mark tested throughout.
void TComm32::CloseCommHandle() {
    if (FHandle >= 0) {
        // The exclusive flag stays on a tty after close() while anything else
        // holds it open (the other end of a pty, a getty): a normal user
        // would find the port busy forever after.
        ::ioctl(FHandle, TIOCNXCL);
        ::close(FHandle);
    }
    FHandle = -1;
}

// Each open bumps fOpenGeneration. Events queued by the thread of an earlier open then carry an
// older number and are dropped in the lambda.
bool TComm32::OpenComm() {
    if (!CreateCommHandle()) {
        const int code = errno;
        throw ECommError(OpenErrorText(FDeviceName, code));
    }
    try {
        ApplyLineSettings();
        ApplyModemLines();
        // Driver queue sizes (ReadBufferSize, WriteBufferSize) are the
        // kernel's own on Linux; there is nothing to set.
        const uint64_t generation = ++fOpenGeneration;
        FTC32Thread = std::make_unique<TC32Thread>(
            FHandle, WinHost, FEventsInThread, FMonitorEvents, fMainThreadTarget.get(),
            [this, generation](uint32_t status, uint32_t errors) {
                if (generation == fOpenGeneration)
                    PortEvent(status, errors);
            },
            fBytesRead, fArrival);
    } catch (...) {
        // A port that cannot be set up is not kept busy.
        FTC32Thread.reset();
        CloseCommHandle();
        throw;
    }
    return true;
}

// If the thread fails to start, the handle is closed here, so the port is not left locked.
void TComm32::StartEventThread() {
    try {
        FTC32Thread->Start();
    } catch (...) {
        FTC32Thread.reset();
        CloseCommHandle();
        throw;
    }
}

// Leftover input is discarded so the next open starts empty. fLostPending is cleared so a reopened
// port does not close itself on its first event.
void TComm32::CloseComm() {
    if (FHandle < 0)
        return;
    // Closed from a handler in the event thread, the thread object must
    // outlive the handler's return into it.
    TReleasableThread::Abandon(std::move(FTC32Thread));
    ::tcflush(FHandle, TCIFLUSH);
    CloseCommHandle();
    fLostPending = false;
}

// Does nothing while closed; the stored values are applied at the next open. cfmakeraw turns off
// line editing and translation. VMIN and VTIME of 0 make read return at once with whatever is
// queued, and zeroing VSTART and VSTOP keeps those bytes from acting as flow control.
void TComm32::ApplyLineSettings() {
    if (FHandle < 0)
        return;
    const auto speed = TermiosSpeed(FBaudRate);
    if (!speed)
        throw ECommError("Velocit\xE0 di " + std::to_string(BaudRateValue(FBaudRate)) +
                         " baud non supportata dalle porte seriali di Linux");
    if (FDatabits == TDatabits::da4)
        throw ECommError("4 bit di dati non supportati dalle porte seriali di Linux");
    termios t{};
    if (::tcgetattr(FHandle, &t) != 0)
        RaiseTermiosError();
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // Indexed by TDatabits ordinal da4 to da8. The da4 entry is never used, since 4 bits were
    // rejected above.
    static const tcflag_t kSizes[] = {CS5, CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[static_cast<int>(FDatabits)];
    switch (FParity) {
    case TParity::paNone:
        break;
    case TParity::paOdd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case TParity::paEven:
        t.c_cflag |= PARENB;
        break;
    case TParity::paMark:
        t.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case TParity::paSpace:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    }
    // SetConnectString and SetDCBFlags always set kDcbParity, so input parity checking is on
    // whenever a parity is chosen.
    if (FParity != TParity::paNone && (fdcbFlags & kDcbParity))
        t.c_iflag |= INPCK;
    // Linux has one and two stop bits; one and a half is what a UART does
    // with two at five data bits.
    if (FStopbits != TStopbits::sb1_0)
        t.c_cflag |= CSTOPB;
    // CTS output flow and RTS handshake are one hardware flow control here;
    // DSR/DTR flow control has no termios counterpart.
    if ((fdcbFlags & kDcbOutxCtsFlow) || (fdcbFlags & kDcbRtsMask) == kDcbRtsHandshake)
        t.c_cflag |= CRTSCTS;
    t.c_cc[VSTART] = 0;
    t.c_cc[VSTOP] = 0;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, *speed);
    ::cfsetospeed(&t, *speed);
    // glibc reports EINVAL when the driver kept another data size or parity;
    // on a pty that is the normal answer, not a fault.
    if (::tcsetattr(FHandle, TCSANOW, &t) != 0 && !(errno == EINVAL && IsPseudoTerminal(FHandle)))
        RaiseTermiosError();
}

// DTR is raised for both "on" and handshake. Under RTS handshake the line is left to the driver's
// CRTSCTS; otherwise any RTS setting ("on" or toggle) raises it. The ioctl results are ignored.
void TComm32::ApplyModemLines() {
    if (FHandle < 0)
        return;
    // A pty has no modem lines (ENOTTY): that is not an error for us.
    int dtr = TIOCM_DTR;
    ::ioctl(FHandle, (fdcbFlags & (kDcbDtrOn | kDcbDtrHandshake)) ? TIOCMBIS : TIOCMBIC, &dtr);
    if ((fdcbFlags & kDcbRtsMask) != kDcbRtsHandshake) {
        int rts = TIOCM_RTS;
        ::ioctl(FHandle, (fdcbFlags & kDcbRtsMask) ? TIOCMBIS : TIOCMBIC, &rts);
    }
}

// Each setter stores first and then applies to an open port. If applying throws, the new value
// stays stored.
void TComm32::SetBaudRate(TBaudRate value) {
    FBaudRate = value;
    ApplyLineSettings();
}

void TComm32::SetParity(TParity value) {
    FParity = value;
    ApplyLineSettings();
}

void TComm32::SetStopbits(TStopbits value) {
    FStopbits = value;
    ApplyLineSettings();
}

void TComm32::SetDatabits(TDatabits value) {
    FDatabits = value;
    ApplyLineSettings();
}

// The binary and parity flags are forced on whatever the caller passes.
void TComm32::SetDCBFlags(uint32_t value) {
    fdcbFlags = value | kDcbBinary | kDcbParity;
    ApplyLineSettings();
    ApplyModemLines();
}

void TComm32::SetThreadPriority(TThreadPriority value) {
    // Kept for the settings; the event thread only waits, and ordinary
    // Linux threads share one scheduling class.
    FthreadPriority = value;
}

// The thread takes this flag when it is built, so only a reopen puts it into effect.
void TComm32::SetEventsInThread(bool value) {
    FEventsInThread = value;
    ReopenComm();
}

// Loops over partial writes. When the queue is full it waits up to 1 s for room, then fails with
// ETIMEDOUT. On failure it logs and returns -1, even if part of the buffer was already sent.
int TComm32::WriteBuf(const void* buffer, int length) {
    if (FStato != TVectorState::vsActive)
        return -1;
    const char* p = static_cast<const char*>(buffer);
    int left = length;
    while (left > 0) {
        const ssize_t n = ::write(FHandle, p, static_cast<size_t>(left));
        if (n > 0) {
            p += n;
            left -= static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // The driver queue is full: wait for room rather than drop bytes.
            pollfd pfd{FHandle, POLLOUT, 0};
            if (::poll(&pfd, 1, 1000) > 0 && (pfd.revents & POLLOUT))
                continue;
            errno = ETIMEDOUT;
        }
        DoLog(SystemErrorText(errno), kReportLevel, LocalNow());
        return -1;
    }
    return length;
}

// Returns 0 when closed, when nothing is waiting, at end of file and on errors. Bytes read are
// added to fBytesRead, which the event thread compares to tell whether a handler read. EIO marks
// the port lost, and the next PortEvent closes it.
int TComm32::Read(void* buffer, int count) {
    if (FStato != TVectorState::vsActive || count <= 0)
        return 0;
    for (;;) {
        const ssize_t n = ::read(FHandle, buffer, static_cast<size_t>(count));
        if (n >= 0) {
            *fBytesRead += static_cast<uint64_t>(n);
            return static_cast<int>(n);
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return 0;
        if (errno == EIO)
            fLostPending = true;
        DoLog("Read COM Failed", kReportLevel, LocalNow());
        return 0;
    }
}

// Bytes waiting in the driver; 0 when closed or when the ioctl fails.
int TComm32::InQueCount() {
    if (FStato != TVectorState::vsActive)
        return 0;
    int n = 0;
    return ::ioctl(FHandle, TIOCINQ, &n) == 0 ? n : 0;
}

int TComm32::OutQueCount() {
    if (FStato != TVectorState::vsActive)
        return 0;
    int n = 0;
    return ::ioctl(FHandle, TIOCOUTQ, &n) == 0 ? n : 0;
}

void TComm32::PurgeIn() {
    if (FStato == TVectorState::vsActive)
        ::tcflush(FHandle, TCIFLUSH);
}

void TComm32::PurgeOut() {
    if (FStato == TVectorState::vsActive)
        ::tcflush(FHandle, TCOFLUSH);
}

// Returns whether the driver accepted the change; false while the port is not active.
bool TComm32::DoDTR(bool State) {
    if (FStato != TVectorState::vsActive)
        return false;
    int bit = TIOCM_DTR;
    return ::ioctl(FHandle, State ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

bool TComm32::DoRTS(bool State) {
    if (FStato != TVectorState::vsActive)
        return false;
    int bit = TIOCM_RTS;
    return ::ioctl(FHandle, State ? TIOCMBIS : TIOCMBIC, &bit) == 0;
}

// The break stays on the line until this is called with false.
bool TComm32::DoBREAK(bool State) {
    if (FStato != TVectorState::vsActive)
        return false;
    return ::ioctl(FHandle, State ? TIOCSBRK : TIOCCBRK) == 0;
}

// Registered handlers take the place of logging. The text passed to OnError2 and logged names only
// the first bit LineErrorText finds.
void TComm32::DoError(TFisicVector* Sender, uint32_t Errors, const std::string&) {
    FError = Errors;
    const std::string text = LineErrorText(Errors);
    if (OnError || OnError2) {
        if (OnError)
            OnError(Sender, Errors);
        if (OnError2)
            OnError2(Sender, Errors, text);
    } else {
        DoLog(text, kReportLevel, LocalNow());
    }
}

// Dispatches the handlers in a fixed order, each only if set. OnReceive gets the queued byte count
// at the time of the call. modemLine reports true when the lines cannot be read.
void TComm32::PortEvent(uint32_t status, uint32_t errors) {
    auto modemLine = [this](int bit) {
        int lines = 0;
        // Without modem lines (a pty) nothing holds transmission.
        return ::ioctl(FHandle, TIOCMGET, &lines) != 0 || (lines & bit) != 0;
    };
    if ((status & evRxChar) && OnReceive)
        OnReceive(this, InQueCount());
    if ((status & evBreak) && OnBreakSignal)
        OnBreakSignal(this);
    if ((status & evCTS) && OnCTSSignal)
        OnCTSSignal(this, modemLine(TIOCM_CTS));
    if ((status & evDSR) && OnDSRSignal)
        OnDSRSignal(this, modemLine(TIOCM_DSR));
    if (status & evError)
        DoError(this, errors, {});
    if ((status & evRing) && OnRingSignal)
        OnRingSignal(this);
    if ((status & evRlsd) && OnRLSDSignal)
        OnRLSDSignal(this);
    if ((status & evRxFlag) && OnRxFlagSignal)
        OnRxFlagSignal(this);
    if ((status & evTxEmpty) && OnTxEmptySignal)
        OnTxEmptySignal(this);

    // On the event thread, Close would destroy the thread it runs on, so the close is queued to
    // the main thread. The generation check keeps a port reopened in the meantime from being
    // closed.
    if ((status & evPortLost) || fLostPending) {
        // The port is gone (adapter unplugged, pty closed): close it so the
        // owner sees it closed and can open the same name again later.
        if (FTC32Thread && FTC32Thread->OnThisThread()) {
            const uint64_t generation = fOpenGeneration;
            QueueCall(fMainThreadTarget.get(), [this, generation] {
                if (generation == fOpenGeneration)
                    Close();
            });
        } else {
            Close();
        }
    }
}

} // namespace varlisk
