#pragma once

// Which serial ports this machine has, read from sysfs (SerialLinePosix.cpp):
// every tty whose device has a serial driver, recognised by the driver's
// name. On Windows from the serial device map (SerialLineWin32.cpp).

#include "manager/Contracts.h"

#include <string>
#include <utility>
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
    std::string path;    // the device file, "/dev/ttyUSB0"
    std::string byId;    // "/dev/serial/by-id/usb-...", the name that survives replugging; empty without one
    std::string product; // the USB product string ("CP2102 USB to UART Bridge Controller"), when there is one
};

// Recognised serial devices under sysfsRoot ("/sys" on a real machine), in
// the natural order of their names (ttyS2 before ttyS10), with the stable
// names udev made under devRoot/serial/by-id.
std::vector<TSerialDevice> ListSerialDevices(const std::string& sysfsRoot = "/sys",
                                             const std::string& devRoot = "/dev");

// The name to store and open: the stable by-id name when there is one, else
// the kernel name ("ttyUSB0").
std::string PortName(const TSerialDevice& d);
// "ttyUSB0 - cp210x, CP2102 USB to UART Bridge Controller"
std::string PortLabel(const TSerialDevice& d);
bool IsUsbSerial(TSerialKind kind);
// The USB serial ports present now, by PortName: what the reader's
// supervision compares when its port has vanished.
std::vector<std::string> UsbSerialPorts(const std::string& sysfsRoot = "/sys", const std::string& devRoot = "/dev");

// The one USB serial port in now that was not in known: a reader whose port
// vanished came back under that name. Empty when none or several are new
// (with two new adapters there is no telling which one is the reader).
std::string ReplacementPort(const std::vector<std::string>& known, const std::vector<std::string>& now);

// What a serial reader keeps to follow its adapter to a new name: the USB
// ports seen while its port was there, or since it went missing.
class TReplugWatch {
public:
    bool Valid() const { return fValid; }
    void Forget() { fValid = false; }
    void Remember(std::vector<std::string> now) {
        fKnown = std::move(now);
        fValid = true;
    }
    // The port that took the vanished one's place (see ReplacementPort), from
    // then on known; empty otherwise. A first look only remembers: ports that
    // appear after it are the new ones.
    std::string Replacement(std::vector<std::string> now);

private:
    std::vector<std::string> fKnown;
    bool fValid = false;
};

void GetSerialPorts(std::vector<std::string>& list, const std::string& sysfsRoot = "/sys");
// The first Silicon Labs port; without one, the last recognised port; empty
// when there is none. Its stable name when it has one.
std::string GetPreferredSerialPort(const std::string& sysfsRoot = "/sys", const std::string& devRoot = "/dev");

// A port name that opens a character device ("ttyUSB0" under devRoot, or an
// absolute path such as a pty link).
bool IsCharacterDevicePort(const std::string& port, const std::string& devRoot = "/dev");

std::string SerialKindName(TSerialKind kind);

class TSysfsSerialDiscovery : public ISerialDiscovery {
public:
    explicit TSysfsSerialDiscovery(std::string sysfsRoot = "/sys", std::string devRoot = "/dev")
        : fSysfsRoot(std::move(sysfsRoot)), fDevRoot(std::move(devRoot)) {}
    // Stable names first, then every kernel name.
    std::vector<std::string> GetSerialPorts() override;
    std::string GetPreferredSerialPort() override;
    bool IsPortPresent(const std::string& port) override;

private:
    std::string fSysfsRoot;
    std::string fDevRoot;
};

} // namespace varlisk
