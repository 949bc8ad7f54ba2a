#pragma once

// The BRU-53 / MCR-300 / MCR-500 magnetic stripe reader on a serial line, as
// the manager sees it. The reader sends the tracks of every swipe on its own
// and is never written to: the line's bytes go through the framer, each
// frame's tracks become one read. A supervision tick reopens the line while
// it is missing and follows an adapter plugged back under another name.

#include "badge/BruFramer.h"
#include "badge/SerialDiscovery.h"
#include "badge/SerialLine.h"
#include "manager/Contracts.h"

#include <QTimer>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace varlisk {

class EBadgeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TBRU53BadgeReader : public IBadgeReader {
public:
    static constexpr int kTickMs = 55;

    TBRU53BadgeReader();
    ~TBRU53BadgeReader() override;

    // Events are raised in the main thread, after what it is doing now.
    void SetEvents(Events events) override { fEvents = std::move(events); }
    // Throws when the port cannot be opened, leaving the reader active: it
    // keeps retrying on its tick.
    void SetActive(bool value) override;
    bool Active() const override { return fActive; }
    TStatiDispo Status() const override { return fStatus; }
    void SetCOM(const std::string& value) override;
    std::string COM() const override { return fCom; }
    // 1 to 7 (see DecodeTracks); anything else throws and keeps the previous value.
    void SetTrack(int value) override;
    int Track() const { return fTrack; }
    // The port the reader has open or is trying to open.
    std::string PortInUse() const override { return fActive ? fLine.Path() : fCom; }
    const std::string& LastTessera() const { return fTessera; }

    // Where an empty port name is filled from while the port is missing
    // (sysfs discovery unless replaced).
    using PreferredPortSource = std::function<std::string()>;
    void SetPreferredPortSource(PreferredPortSource source) { fPreferredPort = std::move(source); }
    // The USB serial ports present now, as they are opened (sysfs and
    // /dev/serial/by-id unless replaced): when the reader's port vanishes and
    // exactly one new one appears, the adapter came back under another name.
    using UsbPortsSource = std::function<std::vector<std::string>()>;
    void SetUsbPortsSource(UsbPortsSource source) { fUsbPorts = std::move(source); }

    // What the line hands over: bytes with the times they arrived
    // (monotonic milliseconds). Public so tests can feed frames directly.
    void Receive(const std::string& bytes, int64_t firstAt, int64_t lastAt);
    // Ends a frame whose CR was followed by silence, drops one left idle;
    // every supervision tick runs it.
    void FrameTick();
    // Monotonic milliseconds for the frame timing; tests replace it.
    void SetClockForTests(std::function<int64_t()> clock) { fClock = std::move(clock); }

private:
    void Tick();
    void FollowReplugged();
    void FrameReceived(const std::string& frame);
    void MarkActive();
    // Raises an event after what the main thread is doing now, so a handler
    // that restarts the reader never runs inside the reader's own code.
    void Raise(std::function<void()> event);

    Events fEvents;
    TSerialLine fLine;
    TBruFramer fFramer;
    QTimer fTicker;
    // Ends a frame after the silence that follows its CR, without waiting
    // for the next supervision tick.
    QTimer fQuietTimer;
    std::unique_ptr<QObject> fEventTarget;
    std::function<int64_t()> fClock;
    int64_t fLastReadAt = 0;
    std::string fCom = kDefaultBruPort;
    std::string fTessera;
    int fTrack = 2;
    bool fActive = false;
    bool fInTick = false;
    TStatiDispo fStatus = TStatiDispo::sdTimeout;
    PreferredPortSource fPreferredPort;
    UsbPortsSource fUsbPorts;
    TReplugWatch fReplug;
    int fFollowTicks = 0;
};

} // namespace varlisk
