/*
 * Drives a serial barcode scanner. SetActive opens the port and starts a half-second supervision
 * timer. Each Received call drains the port into the framer and passes complete lines to OnLine.
 * While active but not Ok, Supervise checks for a replugged adapter, reopens the port, reports
 * only the first failure through OnError and announces recovery through OnRestore. fInError links
 * that failure report to the later recovery, and fKnownUsb/fKnownValid hold the USB port snapshot
 * that a replug is judged against.
 */
#include "badge/BarcodeScanner.h"

#include "badge/SerialDiscovery.h"
#include "system/Log.h"

#include <algorithm>

namespace varlisk {

namespace {
constexpr int kSuperviseMs = 500;
// About every two seconds: listing the ports reads a few sysfs folders.
constexpr int kListEveryTicks = 4;
} // namespace

// Ports matching taken by name, port or path are skipped; the first USB-CDC port returns at once,
// otherwise the first remaining name. For example, with ttyS0, ttyS1 and ttyACM0 and ttyACM0
// taken, the result is ttyS0.
std::string PreferredScannerPort(const std::vector<TSerialDevice>& devices, const std::string& taken) {
    std::string first;
    for (const auto& d : devices) {
        const std::string name = PortName(d);
        if (name == taken || d.port == taken || d.path == taken)
            continue;
        if (d.kind == TSerialKind::UsbCdc)
            return name;
        if (first.empty())
            first = name;
    }
    return first;
}

TBarcodeScanner::TBarcodeScanner() {
    fUsbPorts = [] { return UsbSerialPorts(); };
    fDevices = [] { return ListSerialDevices(); };
    fTimer.setInterval(kSuperviseMs);
    QObject::connect(&fTimer, &QTimer::timeout, [this] { Supervise(); });
}

TBarcodeScanner::~TBarcodeScanner() {
    fTimer.stop();
    Close();
}

// While active, changing the port only closes the old one; the next Supervise opens the new one.
// The USB snapshot is dropped because it belonged to the old port.
void TBarcodeScanner::SetPort(const std::string& port) {
    if (port == fPort)
        return;
    fPort = port;
    if (fActive) {
        Close();
        fKnownValid = false;
    }
}

void TBarcodeScanner::SetActive(bool active) {
    if (!active) {
        fActive = false;
        fTimer.stop();
        Close();
        fInError = false;
        return;
    }
    // The timer starts before the opening, so a failed opening still leaves supervision retrying;
    // fInError makes the first later success log and raise OnRestore.
    fActive = true;
    fTimer.start();
    if (!Ok()) {
        try {
            Open();
        } catch (const std::exception& e) {
            fInError = true;
            throw;
        }
    }
}

void TBarcodeScanner::Open() {
    // The framer is reset so a partial line from the previous opening is not joined to new bytes.
    Close();
    fFramer.Reset();
    auto comm = std::make_unique<TComm32>(0);
    comm->SetBaudRate(TBaudRate::cbr9600);
    comm->SetParity(TParity::paNone);
    comm->SetDatabits(TDatabits::da8);
    comm->SetStopbits(TStopbits::sb1_0);
    if (fPort.empty()) {
        fAutomatic = fDevices ? PreferredScannerPort(fDevices(), fAvoid) : std::string();
        if (fAutomatic.empty())
            throw ECommError("Lettore codici a barre: nessuna porta seriale trovata sul computer");
    }
    comm->SetDeviceName(PortInUse());
    comm->OnReceive = [this](TFisicVector*, int) { Received(); };
    comm->Open();
    // fComm is set only after Open succeeds, so a throwing Open leaves Ok false.
    fComm = std::move(comm);
}

void TBarcodeScanner::Close() {
    if (!fComm)
        return;
    // Events of this opening may still be queued: they find no port.
    auto comm = std::move(fComm);
    // Callbacks still queued from this opening find fComm already null; clearing OnReceive keeps
    // the closed port from reaching this object.
    comm->OnReceive = nullptr;
    comm->Close();
}

void TBarcodeScanner::Received() {
    if (!fComm)
        return;
    char buffer[512];
    TBarcodeFramer::Lines lines;
    for (;;) {
        const int got = fComm->Read(buffer, sizeof buffer);
        if (got <= 0)
            break;
        fFramer.Feed(std::string_view(buffer, static_cast<size_t>(got)), lines);
        // Only a full 512-byte read means more may be waiting; a short read ends the drain.
        if (got < static_cast<int>(sizeof buffer))
            break;
    }
    for (const auto& line : lines)
        if (fEvents.OnLine)
            fEvents.OnLine(line);
}

void TBarcodeScanner::ReportError(const std::string& message) {
    // Only the first failure of a run is reported; Supervise clears fInError after a successful
    // reopening.
    if (fInError)
        return;
    fInError = true;
    if (fEvents.OnError)
        fEvents.OnError(message);
}

void TBarcodeScanner::Supervise() {
    if (!fActive)
        return;
    if (Ok()) {
        // Refreshes the snapshot on the first healthy tick, then every fourth tick (about 2 s at
        // 500 ms).
        if (!fKnownValid || ++fTicks >= kListEveryTicks) {
            fKnownUsb = fUsbPorts ? fUsbPorts() : std::vector<std::string>{};
            fKnownValid = true;
            fTicks = 0;
        }
        return;
    }
    // Closed by itself (the port hung up: unplugged, pty closed), or never opened.
    FollowReplugged();
    try {
        Open();
    } catch (const std::exception& e) {
        ReportError(e.what());
        return;
    }
    // A reopening that follows no reported error stays silent.
    if (!fInError)
        return;
    fInError = false;
    TSLog("Lettore codici a barre: porta " + fPort + " di nuovo aperta");
    if (fEvents.OnRestore)
        fEvents.OnRestore();
}

void TBarcodeScanner::FollowReplugged() {
    // An automatic choice looks again at every opening anyway.
    if (!fUsbPorts || fPort.empty() || IsCharacterDevicePort(fPort))
        return;
    const std::vector<std::string> now = fUsbPorts();
    // The first call only takes a snapshot, so a port already present then is never taken for a
    // replugged one.
    if (!fKnownValid) {
        // Missing from the start: ports that appear from now on are new.
        fKnownUsb = now;
        fKnownValid = true;
        return;
    }
    std::vector<std::string> fresh;
    for (const auto& p : now)
        if (std::find(fKnownUsb.begin(), fKnownUsb.end(), p) == fKnownUsb.end())
            fresh.push_back(p);
    // With two new adapters there is no telling which one is the scanner.
    if (fresh.size() != 1)
        return;
    TSLog("Lettore codici a barre: la porta " + fPort + " non c'\xE8 pi\xF9, uso la nuova porta " + fresh.front());
    fKnownUsb = now;
    // For example, with ttyUSB0 known and ttyUSB1 now present, fPort becomes ttyUSB1. It is set
    // directly rather than through SetPort, so the snapshot stays valid and the Open that follows
    // uses the new name.
    fPort = fresh.front();
}

} // namespace varlisk
