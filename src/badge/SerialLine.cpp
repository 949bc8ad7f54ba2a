/*
 * TSerialLine owns one open TSerialPort at a time. The port's own thread reports bytes, errors and
 * loss through callbacks, and each report is queued as a call to the fTarget object. A generation
 * number marks each Open and each Close, and a queued call runs its handler only while its
 * generation is still current, so reports from a closed or replaced port are dropped. This file
 * also holds the portable port-list helpers and the rule TReplugWatch uses to follow a replugged
 * adapter.
 */
#include "badge/SerialLine.h"

#include "badge/SerialDiscovery.h"
#include "system/QueuedCall.h"

#include <QObject>
#include <algorithm>
#include <utility>

namespace varlisk {

// Returns the text of the first set bit in table order, so OVERRUN wins over FRAME ERROR. No error
// bits give an empty string.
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

TSerialLine::TSerialLine() : fTarget(std::make_unique<QObject>()) {}

TSerialLine::~TSerialLine() {
    Close();
}

void TSerialLine::SetPort(const std::string& name) {
    std::string path;
    if (!name.empty())
        path = name.front() == kDevicePathStart ? name : kDevicePrefix + name;
    if (path == fPath)
        return;
    fPath = std::move(path);
    // Changing the path reopens an open line at once. A closed line only records the path.
    if (IsOpen())
        Open();
}

std::string TSerialLine::Port() const {
    const std::string prefix = kDevicePrefix;
    // Strips kDevicePrefix to give back the short name. A path with some other prefix is returned
    // unchanged.
    if (fPath.compare(0, prefix.size(), prefix) == 0)
        return fPath.substr(prefix.size());
    return fPath;
}

void TSerialLine::Open() {
    // Close bumps the generation for the old port, and the increment below gives this Open its own
    // number.
    Close();
    const uint64_t generation = ++fGeneration;
    // Counts byte hand-overs that are queued but have not run yet.
    auto inFlight = std::make_shared<std::atomic<int>>(0);
    QObject* target = fTarget.get();
    // The port's thread calls these; each hand-over runs in the owner's
    // thread and is dropped once the line has been closed or reopened.
    TSerialPort::Callbacks callbacks;
    callbacks.bytes = [this, target, generation, inFlight](std::string bytes, int64_t firstAt, int64_t lastAt) {
        ++*inFlight;
        QueueCall(target, [this, generation, inFlight, bytes = std::move(bytes), firstAt, lastAt] {
            --*inFlight;
            if (generation == fGeneration && OnBytes)
                OnBytes(bytes, firstAt, lastAt);
        });
    };
    callbacks.error = [this, target, generation](std::string text) {
        QueueCall(target, [this, generation, text = std::move(text)] {
            if (generation == fGeneration && OnError)
                OnError(text);
        });
    };
    // A lost port closes the line before reporting, which also stops this port's queued bytes from
    // reaching OnBytes.
    callbacks.lost = [this, target, generation](std::string text) {
        QueueCall(target, [this, generation, text = std::move(text)] {
            if (generation != fGeneration)
                return;
            Close();
            if (OnError)
                OnError(text);
        });
    };
    fPort = TSerialPort::Open(fPath, Port(), fBaud, std::move(callbacks));
    fInFlight = std::move(inFlight);
}

void TSerialLine::Close() {
    if (!fPort)
        return;
    fPort.reset();
    // The bump makes every hand-over already queued from this port return without calling a
    // handler.
    ++fGeneration;
    fInFlight.reset();
}

// Portable: what both systems' port lists are read for.
bool IsUsbSerial(TSerialKind kind) {
    return kind != TSerialKind::BuiltIn;
}

std::vector<std::string> UsbSerialPorts(const std::string& sysfsRoot, const std::string& devRoot) {
    std::vector<std::string> ports;
    for (const auto& d : ListSerialDevices(sysfsRoot, devRoot))
        if (IsUsbSerial(d.kind))
            ports.push_back(PortName(d));
    return ports;
}

void GetSerialPorts(std::vector<std::string>& list, const std::string& sysfsRoot) {
    list.clear();
    for (const auto& d : ListSerialDevices(sysfsRoot))
        list.push_back(d.port);
}

std::string GetPreferredSerialPort(const std::string& sysfsRoot, const std::string& devRoot) {
    std::string result;
    for (const auto& d : ListSerialDevices(sysfsRoot, devRoot)) {
        result = PortName(d);
        if (d.kind == TSerialKind::SiliconLabs)
            break;
    }
    return result;
}

std::string SerialKindName(TSerialKind kind) {
    switch (kind) {
    case TSerialKind::SiliconLabs:
        return "Silicon Labs";
    case TSerialKind::UsbCdc:
        return "USB CDC";
    case TSerialKind::BuiltIn:
        return "seriale integrata";
    case TSerialKind::Prolific:
        return "Prolific";
    case TSerialKind::UsbSerial:
        return "adattatore USB";
    }
    return {};
}

// Portable: the rule that follows a replugged adapter, for every serial reader.
std::string ReplacementPort(const std::vector<std::string>& known, const std::vector<std::string>& now) {
    std::string fresh;
    for (const auto& p : now) {
        if (std::find(known.begin(), known.end(), p) != known.end())
            continue;
        if (!fresh.empty())
            return {};
        fresh = p;
    }
    return fresh;
}

std::string TReplugWatch::Replacement(std::vector<std::string> now) {
    // The first look only records the current ports and reports nothing.
    if (!fValid) {
        Remember(std::move(now));
        return {};
    }
    std::string fresh = ReplacementPort(fKnown, now);
    // The list is updated only when exactly one port is new. Otherwise the older list is kept, so
    // a port that appears later is still compared against it. For example, known {A} with now
    // {A,B} gives B and then knows {A,B}.
    if (!fresh.empty())
        fKnown = std::move(now);
    return fresh;
}

} // namespace varlisk
