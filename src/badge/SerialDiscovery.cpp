/*
 * Lists the serial ports by reading sysfs. Each tty under class/tty is kept when its device/driver
 * link names a recognised driver, and the driver's name gives the port's kind. Natural name order
 * sorts the ports. udev's by-id links add a stable name, and USB ports also get the product string
 * found above the tty's device. The other functions derive names, labels, a preferred port and a
 * replugged port from that list. TSysfsSerialDiscovery exposes the same functions with fixed
 * roots.
 */
#include "badge/SerialDiscovery.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sys/stat.h>

namespace varlisk {

namespace fs = std::filesystem;

namespace {

// "ttyS2" < "ttyS10": digit runs compare by value.
bool NaturalLess(const std::string& a, const std::string& b) {
    // Characters are compared one by one until both names reach a run of digits. The runs are then
    // compared as numbers.
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            const std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // An all-zero run gives npos, which min clamps to the size, so "0" and "00" both
            // compare as the empty string.
            const std::string ta = na.substr(std::min(na.find_first_not_of('0'), na.size()));
            const std::string tb = nb.substr(std::min(nb.find_first_not_of('0'), nb.size()));
            // After leading zeros are stripped, a shorter run is a smaller number. For example,
            // comparing "ttyS2" with "ttyS10" gives "2" against "10", and size 1 < 2 makes ttyS2
            // first.
            if (ta.size() != tb.size())
                return ta.size() < tb.size();
            if (ta != tb)
                return ta < tb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // With a shared prefix, the name with less left over comes first. Equal names give false, as a
    // strict ordering needs.
    return a.size() - i < b.size() - j;
}

// Returns an empty string when the file cannot be opened or is empty.
std::string ReadFirstLine(const fs::path& p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

// The driver link reads ".../bus/<bus>/drivers/<driver>".
bool DriverOf(const fs::path& ttyDir, std::string& bus, std::string& driver) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(ttyDir / "device" / "driver", ec);
    if (ec)
        return false;
    driver = target.filename().string();
    const fs::path drivers = target.parent_path();
    if (drivers.filename() != "drivers")
        return false;
    bus = drivers.parent_path().filename().string();
    return !driver.empty();
}

// A known driver name is matched before the generic usb-serial bus. Anything unmatched gives
// nullopt and is left out of the list.
std::optional<TSerialKind> KindOf(const std::string& bus, const std::string& driver) {
    if (driver == "cp210x")
        return TSerialKind::SiliconLabs;
    if (driver == "cdc_acm")
        return TSerialKind::UsbCdc;
    if (driver == "pl2303")
        return TSerialKind::Prolific;
    if (driver == "serial8250" || (driver == "port" && bus == "serial-base"))
        return TSerialKind::BuiltIn;
    if (bus == "usb-serial")
        return TSerialKind::UsbSerial;
    return std::nullopt;
}

} // namespace

namespace {

// udev's links: serial/by-id/<name> -> ../../ttyUSB0. The first name in
// order for each port.
std::map<std::string, std::string> StableNames(const std::string& devRoot) {
    std::map<std::string, std::string> byPort;
    std::error_code ec;
    const fs::path dir = fs::path(devRoot) / "serial" / "by-id";
    std::vector<fs::path> links;
    // A missing by-id directory sets ec and yields an empty map.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        links.push_back(it->path());
    // Links are sorted, and emplace never overwrites a key, so each port keeps the alphabetically
    // first link name.
    std::sort(links.begin(), links.end());
    for (const auto& link : links) {
        std::error_code lec;
        const fs::path target = fs::read_symlink(link, lec);
        if (!lec)
            byPort.emplace(target.filename().string(), link.string());
    }
    return byPort;
}

// The product string of the USB device a tty belongs to: a few levels up
// from the tty's device (interface, then device).
std::string UsbProduct(const fs::path& ttyDir) {
    std::error_code ec;
    // The device link is resolved first, then up to four directories are searched: the device
    // directory and three of its parents. Any filesystem error stops the search.
    fs::path dir = fs::canonical(ttyDir / "device", ec);
    for (int level = 0; !ec && level < 4 && !dir.empty(); ++level) {
        if (fs::exists(dir / "product", ec))
            return ReadFirstLine(dir / "product");
        dir = dir.parent_path();
    }
    return {};
}

} // namespace

// A tty is skipped when its driver link cannot be read or its kind is not recognised.
std::vector<TSerialDevice> ListSerialDevices(const std::string& sysfsRoot, const std::string& devRoot) {
    std::vector<TSerialDevice> result;
    const auto stable = StableNames(devRoot);
    std::error_code ec;
    const fs::path classDir = fs::path(sysfsRoot) / "class" / "tty";
    std::vector<std::string> names;
    for (fs::directory_iterator it(classDir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end(), NaturalLess);
    for (const auto& name : names) {
        const fs::path dir = classDir / name;
        std::string bus, driver;
        if (!DriverOf(dir, bus, driver))
            continue;
        const auto kind = KindOf(bus, driver);
        if (!kind)
            continue;
        // The 8250 driver keeps a tty for every possible UART; type 0 means
        // no chip answers behind it.
        if (*kind == TSerialKind::BuiltIn && ReadFirstLine(dir / "type") == "0")
            continue;
        // The stable name and the product string start empty and are filled in below only when
        // found.
        TSerialDevice d{name, driver, *kind, devRoot + "/" + name, {}, {}};
        if (auto it = stable.find(name); it != stable.end())
            d.byId = it->second;
        if (IsUsbSerial(*kind))
            d.product = UsbProduct(dir);
        result.push_back(std::move(d));
    }
    return result;
}

std::string PortName(const TSerialDevice& d) {
    return d.byId.empty() ? d.port : d.byId;
}

std::string PortLabel(const TSerialDevice& d) {
    std::string label = d.port + " - " + d.driver;
    if (!d.product.empty())
        label += ", " + d.product;
    return label;
}

// Every kind except BuiltIn counts as USB, including UsbCdc and Prolific.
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

// For example, with known {A,B}: now {A,C} gives C, now {A,C,D} gives an empty string, and now {A}
// gives an empty string.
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

// Each device overwrites the result, so without a Silicon Labs port the last one in natural order
// is returned.
std::string GetPreferredSerialPort(const std::string& sysfsRoot, const std::string& devRoot) {
    std::string result;
    for (const auto& d : ListSerialDevices(sysfsRoot, devRoot)) {
        result = PortName(d);
        if (d.kind == TSerialKind::SiliconLabs)
            break;
    }
    return result;
}

bool IsCharacterDevicePort(const std::string& port, const std::string& devRoot) {
    if (port.empty())
        return false;
    // A name starting with '/' is used as given. Anything else is looked up under devRoot.
    const std::string path = port.front() == '/' ? port : devRoot + "/" + port;
    struct stat st {};
    // stat follows symlinks, so a by-id link or a pty link counts when its target is a character
    // device.
    return ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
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

// A device with a stable name appears twice in the list, first by that name and then by its kernel
// name.
std::vector<std::string> TSysfsSerialDiscovery::GetSerialPorts() {
    const auto devices = ListSerialDevices(fSysfsRoot, fDevRoot);
    std::vector<std::string> list;
    for (const auto& d : devices)
        if (!d.byId.empty())
            list.push_back(d.byId);
    for (const auto& d : devices)
        list.push_back(d.port);
    return list;
}

std::string TSysfsSerialDiscovery::GetPreferredSerialPort() {
    return varlisk::GetPreferredSerialPort(fSysfsRoot, fDevRoot);
}

// A name absent from the list still counts as present when it opens a character device, such as a
// pty.
bool TSysfsSerialDiscovery::IsPortPresent(const std::string& port) {
    const auto ports = GetSerialPorts();
    if (std::find(ports.begin(), ports.end(), port) != ports.end())
        return true;
    return IsCharacterDevicePort(port, fDevRoot);
}

} // namespace varlisk
