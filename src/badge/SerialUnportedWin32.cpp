// The serial line on Windows until its Win32 communications twin lands: the
// port never opens and says why; the port list comes from the system's
// serial device map (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM).

#include "badge/SerialDiscovery.h"
#include "badge/SerialLine.h"

#include <QSettings>
#include <QString>

namespace varlisk {

namespace {
// Text appended to the path by OpenErrorText, so every failed open names the port that was asked
// for.
const char kMissing[] = "porta seriale non ancora disponibile nella versione per Windows";

// Classifies by the lower-cased device-map value name, e.g. "\Device\Silabser0" becomes
// "\device\silabser0" and matches "silabser", giving SiliconLabs. The substring tests run before
// the built-in prefix test, and any unmatched name falls to UsbSerial, which IsUsbSerial counts as
// USB.
TSerialKind KindOfDriver(const std::string& device) {
    const QString d = QString::fromStdString(device).toLower();
    if (d.contains(QLatin1String("silabser")))
        return TSerialKind::SiliconLabs;
    if (d.contains(QLatin1String("usbser")))
        return TSerialKind::UsbCdc;
    if (d.contains(QLatin1String("prolific")))
        return TSerialKind::Prolific;
    if (d.startsWith(QLatin1String("\\device\\serial")))
        return TSerialKind::BuiltIn;
    return TSerialKind::UsbSerial;
}
} // namespace

std::vector<TSerialDevice> ListSerialDevices(const std::string&, const std::string&) {
    std::vector<TSerialDevice> out;
    // Both arguments are ignored here. Each value under this key is one port: the value name is
    // the driver's device object and the value data is the port name.
    QSettings map(QStringLiteral("HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM"), QSettings::NativeFormat);
    for (const QString& key : map.childKeys()) {
        TSerialDevice d;
        // port holds the value data (a name such as "COM3") and driver holds the value name, which
        // is what the kind is judged from.
        d.port = map.value(key).toString().toStdString();
        d.driver = key.toStdString();
        d.kind = KindOfDriver(d.driver);
        // The "\\.\" device-namespace prefix gives a path that opens ports numbered 10 and above
        // as well, e.g. "\\.\COM12".
        d.path = "\\\\.\\" + d.port;
        out.push_back(d);
    }
    return out;
}

std::string PortName(const TSerialDevice& d) {
    return d.port;
}

std::string PortLabel(const TSerialDevice& d) {
    return d.port + " (" + SerialKindName(d.kind) + ")";
}

// Everything except BuiltIn counts as USB, including the catch-all UsbSerial that unknown drivers
// get.
bool IsUsbSerial(TSerialKind kind) {
    return kind != TSerialKind::BuiltIn;
}

std::vector<std::string> UsbSerialPorts(const std::string& sysfsRoot, const std::string& devRoot) {
    std::vector<std::string> out;
    for (const auto& d : ListSerialDevices(sysfsRoot, devRoot))
        if (IsUsbSerial(d.kind))
            out.push_back(d.port);
    return out;
}

void GetSerialPorts(std::vector<std::string>& list, const std::string& sysfsRoot) {
    list.clear();
    for (const auto& d : ListSerialDevices(sysfsRoot, {}))
        list.push_back(d.port);
}

// Takes the first SiliconLabs device in registry order, then the first listed device of any kind,
// and an empty string when nothing is listed.
std::string GetPreferredSerialPort(const std::string& sysfsRoot, const std::string& devRoot) {
    const auto devices = ListSerialDevices(sysfsRoot, devRoot);
    for (const auto& d : devices)
        if (d.kind == TSerialKind::SiliconLabs)
            return d.port;
    return devices.empty() ? std::string() : devices.front().port;
}

// Always false here, so a configured port is always checked against the device list, never taken
// as a path.
bool IsCharacterDevicePort(const std::string&, const std::string&) {
    return false;
}

std::string SerialKindName(TSerialKind kind) {
    switch (kind) {
    case TSerialKind::SiliconLabs:
        return "Silicon Labs";
    case TSerialKind::UsbCdc:
        return "USB CDC";
    case TSerialKind::BuiltIn:
        return "integrata";
    case TSerialKind::Prolific:
        return "Prolific";
    case TSerialKind::UsbSerial:
        break;
    }
    return "USB seriale";
}

std::vector<std::string> TSysfsSerialDiscovery::GetSerialPorts() {
    std::vector<std::string> list;
    ::varlisk::GetSerialPorts(list, fSysfsRoot);
    return list;
}

std::string TSysfsSerialDiscovery::GetPreferredSerialPort() {
    return ::varlisk::GetPreferredSerialPort(fSysfsRoot, fDevRoot);
}

// Compared without case, so "com3" matches a listed "COM3".
bool TSysfsSerialDiscovery::IsPortPresent(const std::string& port) {
    for (const auto& p : GetSerialPorts())
        if (QString::fromStdString(p).compare(QString::fromStdString(port), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

std::string OpenErrorText(const std::string& path, int) {
    return path + ": " + kMissing;
}

// Always throws ECommError with the path and kMissing, so no TSerialPort object is ever created on
// this platform.
std::unique_ptr<TSerialPort> TSerialPort::Open(const std::string& path, const std::string&, int, Callbacks) {
    throw ECommError(OpenErrorText(path, 0));
}

} // namespace varlisk
