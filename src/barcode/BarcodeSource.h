#pragma once

// The barcode scanner as an entry of the readers list: a scanner in serial
// mode (RS-232, or USB-CDC as /dev/ttyACM*) on one serial line, 9600 baud
// 8N1 (a USB-CDC scanner ignores the speed). Its lines are cut, a fiscal code
// goes to the manager as a stripe's code would (minimum time, every output,
// in order), anything else is logged without its content. A port that fails
// or goes away is opened again every half second; when it is gone and
// exactly one new USB serial port appears, the scanner came back under
// another name and that one is used.

#include "badge/SerialDiscovery.h"
#include "badge/SerialLine.h"
#include "barcode/BarcodeLine.h"
#include "manager/ReaderSource.h"

#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace varlisk {

// The port a scanner set to "Automatica" opens: the first USB-CDC port (how
// scanners in serial mode appear), else the first port; never the port the
// magnetic reader has. Empty when there is none.
std::string PreferredScannerPort(const std::vector<TSerialDevice>& devices, const std::string& taken);

class TBarcodeSource : public TReaderSource {
public:
    explicit TBarcodeSource(Host host);
    ~TBarcodeSource() override;

    std::string Name() const override;
    bool Used(const TTSCfg& cfg) const override { return cfg.usebarcode; }
    void Start(TTSCfg& cfg) override;
    void Stop() override;
    void Suspend() override { Stop(); }
    bool StatusOk() const override { return fActive && fLine.IsOpen(); }
    std::string PanelText() const override;

    // One cut line (public so tests can inject a scan).
    void Scanned(const TBarcodeFramer::Line& line);
    // The port open or being opened.
    std::string PortInUse() const { return fPort.empty() ? fAutomatic : fPort; }

    // The ports an automatic choice picks from (sysfs unless replaced).
    using DevicesSource = std::function<std::vector<TSerialDevice>()>;
    void SetDevicesSource(DevicesSource source) { fDevices = std::move(source); }
    // The USB serial ports present now, compared when the port has vanished.
    using UsbPortsSource = std::function<std::vector<std::string>()>;
    void SetUsbPortsSource(UsbPortsSource source) { fUsbPorts = std::move(source); }

private:
    // Throws ECommError with the reason.
    void Open();
    void Supervise();
    void FollowReplugged();
    void ReportError(const std::string& message);

    Host fHost;
    TSerialLine fLine;
    TBarcodeFramer fFramer;
    QTimer fTimer;
    bool fActive = false;
    bool fInError = false;
    std::string fPort;      // as configured; empty for automatic
    std::string fAutomatic; // the automatic choice of the last opening
    std::string fAvoid;     // the magnetic reader's port
    DevicesSource fDevices;
    UsbPortsSource fUsbPorts;
    TReplugWatch fReplug;
    int fTicks = 0;
};

} // namespace varlisk
