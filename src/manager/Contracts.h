#pragma once

// What the manager calls on its collaborators. Each device and output lives
// behind one of these interfaces so the manager is built and tested with
// fakes, and the real pcsc-lite, termios, X11 and socket code stays in its
// own folder.

#include "card/CardValues.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace varlisk {

// The readers hand over their data as ordered key=value lists of 8-bit texts.
using TKeyValueList = TCardValues;

// Every PC/SC or card failure of a smart-card reader. The message is what the
// log shows ("Error: 8010002E", "SW 6A82: Comando fallito."); a failure a
// PC/SC call reported also carries that call's result code, by which the
// manager tells the failures apart.
class ESmartCardException : public std::runtime_error {
public:
    explicit ESmartCardException(const std::string& message, uint32_t pcscCode = 0)
        : std::runtime_error(message), fPcscCode(pcscCode) {}
    // The PC/SC result code; 0 when the failure was not a PC/SC call's.
    uint32_t PcscCode() const { return fPcscCode; }

private:
    uint32_t fPcscCode;
};

// The card left during a read: taken out, reset by another program, or the
// reader or the PC/SC service went away. What was read so far is not the
// card's whole data and must not be delivered.
class ECardGoneException : public ESmartCardException {
public:
    using ESmartCardException::ESmartCardException;
};

// Smart-card reader (numbers 1 and 2; 0 only to list readers).
class ISmartCardReader {
public:
    virtual ~ISmartCardReader() = default;
    virtual void SetSelectedReader(const std::string& name) = 0;
    virtual std::string SelectedReader() const = 0;
    // Fresh context and refreshed ReaderList; throws on a PC/SC failure.
    virtual void Open() = 0;
    virtual std::vector<std::string> ReaderList() const = 0;
    // True when a usable card lies in the selected reader; ATR() then holds
    // its answer-to-reset as upper-case hex, otherwise it is empty.
    virtual bool ReadATR() = 0;
    virtual std::string ATR() const = 0;
    // Throws ESmartCardException ("Error: XXXXXXXX") on a command failure,
    // ECardGoneException when the card left while it was being read.
    virtual bool ReadCNSSerial(bool advancedLog) = 0;
    // Never throws. False with ReadInterrupted() when the card left during
    // the read: the lists are then empty.
    virtual bool ReadCNSData() = 0;
    virtual bool ReadInterrupted() const { return false; }
    // Forgets the card's ATR, so the next poll takes the card in the reader
    // (the same one put back, or one reset by another program) as new.
    virtual void ForgetCard() {}
    virtual const TKeyValueList& DatiPersonali() const = 0;
    virtual const TKeyValueList& DatiEKNkaf() const = 0;
    virtual std::string CNSSerialNumber() const = 0;
    // Never throws.
    virtual void Close() = 0;
};
using SmartCardReaderFactory = std::function<std::unique_ptr<ISmartCardReader>(int readerNumber)>;

// Waits in a thread of its own for the PC/SC service to report a change on
// the given readers (a card in or out, a reader plugged or unplugged) and
// calls wake from that thread, so the poll runs at once instead of at its
// next tick. It never reads a card itself.
class ICardWatcher {
public:
    virtual ~ICardWatcher() = default;
    virtual void Start(const std::vector<std::string>& readers, std::function<void()> wake) = 0;
    // Returns once the thread has ended.
    virtual void Stop() = 0;
};

// Device states of the magnetic reader's protocol.
enum class TStatiDispo { sdStart, sdAttivo, sdTimeout };

// Magnetic badge reader. Events are raised in the main thread.
class IBadgeReader {
public:
    struct Events {
        std::function<void(const std::string& tessera)> OnReadedBadge;
        std::function<void(uint8_t command, uint8_t errorcode, const std::string& msg)> OnError;
        std::function<void()> OnFailReadBadge;
        std::function<void()> OnRestore;
        // The port could not be opened on activation; the reader keeps trying.
        std::function<void()> OnTimeout;
    };
    virtual ~IBadgeReader() = default;
    virtual void SetEvents(Events events) = 0;
    virtual void SetTrack(int track) = 0;
    virtual void SetCOM(const std::string& port) = 0;
    virtual std::string COM() const = 0;
    // true opens the port and starts supervision; throws when the port cannot
    // be opened, staying active and retrying.
    virtual void SetActive(bool active) = 0;
    virtual bool Active() const = 0;
    virtual TStatiDispo Status() const = 0;
    // The port open or being opened, for the user to see.
    virtual std::string PortInUse() const { return COM(); }
};

class ISerialDiscovery {
public:
    virtual ~ISerialDiscovery() = default;
    virtual std::vector<std::string> GetSerialPorts() = 0;
    virtual std::string GetPreferredSerialPort() = 0;
    // A configured port counts as present when it is listed, or when it is a
    // character device the lister does not know (a pty, an unknown chip).
    virtual bool IsPortPresent(const std::string& port) {
        for (const auto& p : GetSerialPorts())
            if (p == port)
                return true;
        return false;
    }
};

// Keyboard emulation into the focused window.
class IKeyboardSender {
public:
    virtual ~IKeyboardSender() = default;
    virtual bool SendKeyString(const std::string& text, bool processMessages, bool pause) = 0;
    virtual bool IsCapsLockOn() = 0;
    // Pause between characters in milliseconds (the pausesec setting).
    virtual void SetPauseMs(int ms) = 0;
    // Asked before every character or key of a text: true ends the text
    // there, false returned, modifiers released. Empty never ends it.
    virtual void SetStopCondition(std::function<bool()> stop) = 0;
};

// The outputs a read is delivered to (their rows are in manager/Outputs.h).
enum class TOutputKind { Keyboard, Tcp, Http, File, Udp };
inline constexpr size_t kOutputKindCount = 5;

// How one file, TCP or UDP delivery ended.
struct TOutputResult {
    using Kind = TOutputKind;
    Kind kind = Kind::File;
    bool ok = true;
    std::string message; // a failure's log line ("TCP ERROR: ..."), Windows-1252
};

// What one worker delivers: the text and where it goes. target is the
// address of a TCP or UDP receiver, or the file's path (Windows-1252, as
// every 8-bit text); port and append serve the outputs that have them.
struct TOutputJob {
    std::string target;
    uint16_t port = 0;
    std::string text;
    bool append = false;
};

// Fire-and-forget deliveries. Each call starts a worker that logs its own
// failures; the call itself returns at once.
class IOutputWorkers {
public:
    virtual ~IOutputWorkers() = default;
    // Told how every delivery ended, in the worker's own thread.
    virtual void SetResultHandler(std::function<void(const TOutputResult&)> handler) { (void)handler; }
    // Queues job for the worker of that output.
    virtual void Start(TOutputKind kind, const TOutputJob& job) = 0;
    // Waits up to timeoutMs for running workers; true when none is left.
    virtual bool WaitForWorkers(int timeoutMs) = 0;
};

// The HTTP card server.
class IHttpServer {
public:
    virtual ~IHttpServer() = default;
    virtual void SetPort(uint16_t port) = 0;
    virtual uint16_t Port() const = 0;
    // Listen on every interface instead of loopback only.
    virtual void SetListenAll(bool all) = 0;
    // Web pages allowed to read the answers: origins separated by blanks;
    // empty allows every page. Takes effect with the next request.
    virtual void SetAllowedOrigins(const std::string& origins) = 0;
    // Throws with an Italian message naming the port when it cannot listen.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool Running() const = 0;
    // The card of a read.
    virtual void SetDataCard(const std::string& text) = 0;
    // The card of no read: the template over an empty record after a clear,
    // at the start, or in place of a read whose template failed.
    virtual void ClearDataCard(const std::string& text) { SetDataCard(text); }
    virtual std::string DataCard() const = 0;
    virtual void SetStatusReaders(const std::string& text) = 0;
    // Called from a request thread on GET /CLEAR.
    virtual void SetOnCommandClear(std::function<void()> handler) = 0;
};

class TReaderSource;
struct TReaderHost;
// A kind of reader beyond the magnetic and chip ones, made with what it
// reaches in the manager.
using ReaderSourceFactory = std::function<std::unique_ptr<TReaderSource>(const TReaderHost& host)>;

// Everything the manager creates; the front ends fill it with the real
// implementations, tests with fakes. A missing factory means that
// collaborator is absent.
struct TCollaborators {
    SmartCardReaderFactory smartCardReaders;
    std::function<std::unique_ptr<ICardWatcher>()> cardWatcher;
    std::function<std::unique_ptr<IBadgeReader>()> badgeReader;
    std::function<std::unique_ptr<IHttpServer>()> httpServer;
    std::shared_ptr<ISerialDiscovery> serialDiscovery;
    std::shared_ptr<IKeyboardSender> keyboard;
    std::shared_ptr<IOutputWorkers> outputs;
    std::function<void()> beep;
    // Further readers, appended to the readers list in this order after the
    // magnetic and the two chip readers.
    std::vector<ReaderSourceFactory> moreReaders;
};

} // namespace varlisk
