#pragma once

// A barcode scanner in serial mode (RS-232, or USB-CDC as /dev/ttyACM*): the
// port opened exclusively at 9600 baud 8N1 (a USB-CDC scanner ignores the
// speed), its bytes cut into scanned lines in the main thread. A port that
// fails or goes away is opened again every half second; when it is gone and
// exactly one new USB serial port appears, the scanner came back under
// another name and that one is used.

#include "badge/Comm32.h"
#include "badge/SerialDiscovery.h"
#include "manager/ScannerContract.h"

#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace varlisk {

// The port a scanner set to "Automatica" opens: the first USB-CDC port (how
// scanners in serial mode appear), else the first port; never the port the
// magnetic reader has. Empty when there is none.
std::string PreferredScannerPort(const std::vector<TSerialDevice>& devices, const std::string& taken);

class TBarcodeScanner : public IBarcodeScanner {
public:
    TBarcodeScanner();
    ~TBarcodeScanner() override;

    void SetEvents(Events events) override { fEvents = std::move(events); }
    void SetPort(const std::string& port) override;
    void AvoidPort(const std::string& port) override { fAvoid = port; }
    std::string PortInUse() const override { return fPort.empty() ? fAutomatic : fPort; }
    void SetActive(bool active) override;
    bool Active() const override { return fActive; }
    bool Ok() const override { return fActive && fComm && fComm->Enabled(); }

    // The ports an automatic choice picks from (sysfs unless replaced).
    using DevicesSource = std::function<std::vector<TSerialDevice>()>;
    void SetDevicesSource(DevicesSource source) { fDevices = std::move(source); }
    // The USB serial ports present now (sysfs and /dev/serial/by-id unless
    // replaced), compared when the scanner's port has vanished.
    using UsbPortsSource = std::function<std::vector<std::string>()>;
    void SetUsbPortsSource(UsbPortsSource source) { fUsbPorts = std::move(source); }

private:
    // Opens the port; throws ECommError with the reason.
    void Open();
    void Close();
    void Received();
    void Supervise();
    void FollowReplugged();
    void ReportError(const std::string& message);

    Events fEvents;
    std::string fPort;      // as configured; empty for automatic
    std::string fAutomatic; // the automatic choice of the last opening
    std::string fAvoid;
    DevicesSource fDevices;
    bool fActive = false;
    bool fInError = false;
    std::unique_ptr<TComm32> fComm;
    TBarcodeFramer fFramer;
    QTimer fTimer;
    UsbPortsSource fUsbPorts;
    std::vector<std::string> fKnownUsb;
    bool fKnownValid = false;
    int fTicks = 0;
};

} // namespace varlisk
