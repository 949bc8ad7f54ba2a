#pragma once

// Which serial ports this machine has, read from sysfs: every tty whose
// device has a serial driver, recognised by the driver's name.

#include "manager/Contracts.h"

#include <string>
#include <vector>

namespace varlisk {

enum class TSerialKind {
    SiliconLabs, // cp210x bridges, the reader's usual adapter
    UsbCdc,      // cdc_acm
    BuiltIn,     // serial8250, or "port" on the serial-base bus
    Prolific,    // pl2303
    UsbSerial,   // other USB serial bridges (ftdi_sio, ch341, ...)
};

struct TSerialDevice {
    std::string port;   // "ttyUSB0", as DeviceName takes it
    std::string driver; // "cp210x"
    TSerialKind kind;
};

// Recognised serial devices under sysfsRoot ("/sys" on a real machine), in
// the natural order of their names (ttyS2 before ttyS10).
std::vector<TSerialDevice> ListSerialDevices(const std::string& sysfsRoot = "/sys");

void GetSerialPorts(std::vector<std::string>& list, const std::string& sysfsRoot = "/sys");
// The first Silicon Labs port; without one, the last recognised port; empty
// when there is none.
std::string GetPreferredSerialPort(const std::string& sysfsRoot = "/sys");

// A port name that opens a character device ("ttyUSB0" under devRoot, or an
// absolute path such as a pty link).
bool IsCharacterDevicePort(const std::string& port, const std::string& devRoot = "/dev");

std::string SerialKindName(TSerialKind kind);

class TSysfsSerialDiscovery : public ISerialDiscovery {
public:
    explicit TSysfsSerialDiscovery(std::string sysfsRoot = "/sys", std::string devRoot = "/dev")
        : fSysfsRoot(std::move(sysfsRoot)), fDevRoot(std::move(devRoot)) {}
    std::vector<std::string> GetSerialPorts() override;
    std::string GetPreferredSerialPort() override;
    bool IsPortPresent(const std::string& port) override;

private:
    std::string fSysfsRoot;
    std::string fDevRoot;
};

} // namespace varlisk
