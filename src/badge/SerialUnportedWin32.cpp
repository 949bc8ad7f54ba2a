// The serial line on Windows until its Win32 communications twin lands: the
// port never opens and says why; the port list comes from the system's
// serial device map (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM).

#include "badge/Comm32.h"
#include "badge/SerialDiscovery.h"

#include <QSettings>
#include <QString>

namespace varlisk {

namespace {
const char kMissing[] = "porta seriale non ancora disponibile nella versione per Windows";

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
    QSettings map(QStringLiteral("HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM"), QSettings::NativeFormat);
    for (const QString& key : map.childKeys()) {
        TSerialDevice d;
        d.port = map.value(key).toString().toStdString();
        d.driver = key.toStdString();
        d.kind = KindOfDriver(d.driver);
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

std::string GetPreferredSerialPort(const std::string& sysfsRoot, const std::string& devRoot) {
    const auto devices = ListSerialDevices(sysfsRoot, devRoot);
    for (const auto& d : devices)
        if (d.kind == TSerialKind::SiliconLabs)
            return d.port;
    return devices.empty() ? std::string() : devices.front().port;
}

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

bool TSysfsSerialDiscovery::IsPortPresent(const std::string& port) {
    for (const auto& p : GetSerialPorts())
        if (QString::fromStdString(p).compare(QString::fromStdString(port), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

TComm32::TComm32(TWindowHandle aWindow) : TFisicVector(aWindow) {}

TComm32::~TComm32() {
    OnDisconnect = nullptr;
}

void TComm32::SetDeviceName(const std::string& value) {
    FDeviceName = value;
}

std::string TComm32::DeviceName() const {
    return FDeviceName;
}

void TComm32::SetConnectString(const std::string& value) {
    const size_t comma = value.find(',');
    SetDeviceName(value.substr(0, comma));
}

std::string TComm32::ConnectString() const {
    return DeviceName();
}

bool TComm32::Open() {
    throw ECommError(FDeviceName + ": " + kMissing);
}

void TComm32::Close() {}
bool TComm32::ConnectTo(const std::string& idRemote) {
    SetDeviceName(idRemote);
    return Open();
}
int TComm32::WriteBuf(const void*, int) {
    return -1;
}
int TComm32::Read(void*, int) {
    return 0;
}
int TComm32::InQueCount() {
    return 0;
}
int TComm32::OutQueCount() {
    return 0;
}
void TComm32::PurgeIn() {}
void TComm32::PurgeOut() {}
bool TComm32::DoDTR(bool) {
    return false;
}
bool TComm32::DoRTS(bool) {
    return false;
}
bool TComm32::DoBREAK(bool) {
    return false;
}
void TComm32::SetBaudRate(TBaudRate value) {
    FBaudRate = value;
}
void TComm32::SetParity(TParity value) {
    FParity = value;
}
void TComm32::SetStopbits(TStopbits value) {
    FStopbits = value;
}
void TComm32::SetDatabits(TDatabits value) {
    FDatabits = value;
}
void TComm32::SetDCBFlags(uint32_t value) {
    fdcbFlags = value;
}
void TComm32::SetThreadPriority(TThreadPriority value) {
    FthreadPriority = value;
}
void TComm32::SetEventsInThread(bool value) {
    FEventsInThread = value;
}
void TComm32::DoError(TFisicVector* Sender, uint32_t Errors, const std::string& text) {
    TFisicVector::DoError(Sender, Errors, text);
}
bool TComm32::OpenComm() {
    return false;
}
void TComm32::CloseComm() {}
bool TComm32::CreateCommHandle() {
    return false;
}
void TComm32::CloseCommHandle() {}

} // namespace varlisk
