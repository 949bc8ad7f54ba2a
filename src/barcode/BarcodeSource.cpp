#include "barcode/BarcodeSource.h"

#include "barcode/BarcodeRecord.h"
#include "card/PlaceTables.h"
#include "system/Clock.h"
#include "system/Log.h"

#include <algorithm>

namespace varlisk {

namespace {
constexpr int kSuperviseMs = 500;
// About every two seconds: listing the ports reads a few sysfs folders.
constexpr int kListEveryTicks = 4;
} // namespace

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

TBarcodeSource::TBarcodeSource(Host host) : fHost(std::move(host)) {
    fDevices = [] { return ListSerialDevices(); };
    fUsbPorts = [] { return UsbSerialPorts(); };
    fLine.SetBaudRate(9600);
    fLine.OnBytes = [this](const std::string& bytes, int64_t, int64_t) {
        TBarcodeFramer::Lines lines;
        fFramer.Feed(bytes, lines);
        for (const auto& line : lines)
            Scanned(line);
    };
    // A lost port is already closed: the supervision opens it again.
    fLine.OnError = [this](const std::string& text) { ReportError(text); };
    fTimer.setInterval(kSuperviseMs);
    QObject::connect(&fTimer, &QTimer::timeout, [this] { Supervise(); });
}

TBarcodeSource::~TBarcodeSource() {
    Stop();
}

std::string TBarcodeSource::Name() const {
    return kBarcodeSourceName;
}

void TBarcodeSource::Start(TTSCfg& cfg) {
    Stop();
    if (!cfg.usebarcode)
        return;
    // A configured port that is not there gives way to the automatic choice,
    // as the magnetic reader's does; that choice leaves the magnetic reader
    // its port (it started first).
    fPort = cfg.barcodeport;
    if (!fPort.empty() && !IsCharacterDevicePort(fPort)) {
        const auto devices = fDevices ? fDevices() : std::vector<TSerialDevice>{};
        const bool listed = std::any_of(devices.begin(), devices.end(), [&](const TSerialDevice& d) {
            return PortName(d) == fPort || d.port == fPort;
        });
        if (!listed)
            fPort.clear();
    }
    fAvoid = cfg.usebru ? cfg.selectedcom : std::string();
    fActive = true;
    fReplug.Forget();
    fTimer.start();
    try {
        Open();
    } catch (const std::exception&) {
        fInError = true;
        throw;
    }
}

void TBarcodeSource::Stop() {
    fActive = false;
    fInError = false;
    fTimer.stop();
    fLine.Close();
}

void TBarcodeSource::Open() {
    fFramer.Reset();
    if (fPort.empty()) {
        fAutomatic = fDevices ? PreferredScannerPort(fDevices(), fAvoid) : std::string();
        if (fAutomatic.empty())
            throw ECommError("Lettore codici a barre: nessuna porta seriale trovata sul computer");
    }
    fLine.SetPort(PortInUse());
    fLine.Open();
}

std::string TBarcodeSource::PanelText() const {
    if (!StatusOk())
        return "ERRORE lettore codici a barre";
    return "Codici a barre: porta " + PortInUse();
}

void TBarcodeSource::Scanned(const TBarcodeFramer::Line& line) {
    // The verdict needs no place: an empty table decodes the date alone.
    static const TPlaceTables kNoPlaces;
    const TBarcodeRead read = line.overlong ? TBarcodeRead{} : ReadBarcodeLine(line.text, Today(), kNoPlaces);
    if (read.verdict != TBarcodeVerdict::FiscalCode) {
        TSLog(BarcodeRefusalText(read.verdict));
        return;
    }
    // The code alone, as a stripe without a name would give it.
    if (fHost.swipe)
        fHost.swipe(*this, read.record.Value("CODIFSCALE"));
}

void TBarcodeSource::ReportError(const std::string& message) {
    if (fInError)
        return;
    fInError = true;
    if (fHost.error)
        fHost.error(*this, message);
    if (fHost.changed)
        fHost.changed(*this);
}

void TBarcodeSource::Supervise() {
    if (!fActive)
        return;
    if (fLine.IsOpen()) {
        if (!fReplug.Valid() || ++fTicks >= kListEveryTicks) {
            fReplug.Remember(fUsbPorts ? fUsbPorts() : std::vector<std::string>{});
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
    if (!fInError)
        return;
    fInError = false;
    TSLog("Lettore codici a barre: porta " + PortInUse() + " di nuovo aperta");
    if (fHost.changed)
        fHost.changed(*this);
}

void TBarcodeSource::FollowReplugged() {
    // An automatic choice looks again at every opening anyway.
    if (!fUsbPorts || fPort.empty() || IsCharacterDevicePort(fPort))
        return;
    const std::string fresh = fReplug.Replacement(fUsbPorts());
    if (fresh.empty())
        return;
    TSLog("Lettore codici a barre: la porta " + fPort + " non c'\xE8 pi\xF9, uso la nuova porta " + fresh);
    fPort = fresh;
}

} // namespace varlisk
