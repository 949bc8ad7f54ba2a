// Discovery against fake sysfs trees: tty entries whose device/driver links
// point into bus/<bus>/drivers/<driver>, as the kernel lays them out.

#include "badge/SerialDiscovery.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace varlisk;
namespace fs = std::filesystem;

namespace {

// One fake tty entry. bus and driver name the directory that device/driver points to, and a
// non-empty type is written to the entry's "type" file.
struct Tty {
    std::string name;
    std::string bus;
    std::string driver;
    std::string type = ""; // the "type" attribute; empty: none
};

// Builds the tree inside a temporary directory that is removed along with the object. root is
// passed to the discovery functions as the sysfs root.
class FakeSysfs {
public:
    explicit FakeSysfs(const std::vector<Tty>& ttys) {
        root = fDir.path().toStdString();
        fs::create_directories(fs::path(root) / "class" / "tty");
        for (const auto& t : ttys)
            Add(t);
    }
    void Add(const Tty& t) {
        const fs::path dir = fs::path(root) / "class" / "tty" / t.name;
        // device is always created, so an entry without a driver still has a device directory but
        // no driver link.
        fs::create_directories(dir / "device");
        if (!t.driver.empty()) {
            const fs::path drv = fs::path(root) / "bus" / t.bus / "drivers" / t.driver;
            fs::create_directories(drv);
            fs::create_directory_symlink(drv, dir / "device" / "driver");
        }
        // In these tests type "4" marks a UART that is kept and "0" one that is left out.
        if (!t.type.empty())
            std::ofstream(dir / "type") << t.type << "\n";
    }
    std::string root;

private:
    QTemporaryDir fDir;
};

using Ports = std::vector<std::string>;

// Passes a fresh vector; the missing-tree test shows that GetSerialPorts also clears what the
// vector held before.
Ports List(const FakeSysfs& s) {
    Ports p;
    GetSerialPorts(p, s.root);
    return p;
}

} // namespace

TEST(SerialDiscovery, siliconLabsPortIsPreferredOverABuiltInOneListedBefore) {
    FakeSysfs s({{"ttyS0", "serial-base", "port", "4"}, {"ttyUSB0", "usb-serial", "cp210x"}});
    // ttyS0 is listed first, yet the cp210x port is preferred.
    EXPECT_EQ(List(s), (Ports{"ttyS0", "ttyUSB0"}));
    EXPECT_EQ(GetPreferredSerialPort(s.root), "ttyUSB0");
}

// With no cp210x port, the last port in the list (ttyS0) is preferred.
TEST(SerialDiscovery, withoutSiliconLabsTheLastRecognisedPortIsPreferred) {
    FakeSysfs s({{"ttyACM0", "usb", "cdc_acm"}, {"ttyS0", "platform", "serial8250", "4"}});
    EXPECT_EQ(List(s), (Ports{"ttyACM0", "ttyS0"}));
    EXPECT_EQ(GetPreferredSerialPort(s.root), "ttyS0");
}

TEST(SerialDiscovery, theFirstSiliconLabsPortWinsOverLaterOnes) {
    // Entries are created out of order. The list comes back sorted with numbers compared as
    // numbers, so ttyUSB10 follows ttyUSB2. ttyUSB1, the first cp210x in that order, is preferred
    // over ttyUSB2.
    FakeSysfs s({{"ttyUSB1", "usb-serial", "cp210x"},
                 {"ttyUSB0", "usb-serial", "ftdi_sio"},
                 {"ttyUSB2", "usb-serial", "cp210x"},
                 {"ttyUSB10", "usb-serial", "pl2303"}});
    EXPECT_EQ(List(s), (Ports{"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB10"}));
    EXPECT_EQ(GetPreferredSerialPort(s.root), "ttyUSB1");
}

TEST(SerialDiscovery, kindsFollowTheDriver) {
    FakeSysfs s({{"ttyUSB0", "usb-serial", "cp210x"},
                 {"ttyACM0", "usb", "cdc_acm"},
                 {"ttyUSB1", "usb-serial", "pl2303"},
                 {"ttyUSB2", "usb-serial", "ch341-uart"},
                 {"ttyS0", "serial-base", "port", "4"},
                 {"ttyS1", "platform", "serial8250", "4"}});
    // Maps kind by port name; cp210x, cdc_acm and pl2303 get their own kinds, and ch341-uart gets
    // the generic USB kind. The "port" driver on serial-base and serial8250 on platform are both
    // built-in.
    std::map<std::string, TSerialKind> kinds;
    for (const auto& d : ListSerialDevices(s.root))
        kinds[d.port] = d.kind;
    EXPECT_EQ(kinds["ttyUSB0"], TSerialKind::SiliconLabs);
    EXPECT_EQ(kinds["ttyACM0"], TSerialKind::UsbCdc);
    EXPECT_EQ(kinds["ttyUSB1"], TSerialKind::Prolific);
    EXPECT_EQ(kinds["ttyUSB2"], TSerialKind::UsbSerial);
    EXPECT_EQ(kinds["ttyS0"], TSerialKind::BuiltIn);
    EXPECT_EQ(kinds["ttyS1"], TSerialKind::BuiltIn);
}

TEST(SerialDiscovery, unknownDriversVirtualTtysAndEmptyUartSlotsAreLeftOut) {
    // Left out: an entry with no driver link, the unknown vcp driver, UARTs whose type is 0, and
    // the g_serial gadget. Only ftdi_sio remains.
    FakeSysfs s({{"tty0", "", ""},
                 {"ttyVCP0", "platform", "vcp"},
                 {"ttyS1", "platform", "serial8250", "0"},
                 {"ttyS2", "serial-base", "port", "0"},
                 {"ttyGS0", "usb", "g_serial"},
                 {"ttyUSB0", "usb-serial", "ftdi_sio"}});
    EXPECT_EQ(List(s), (Ports{"ttyUSB0"}));
    EXPECT_EQ(GetPreferredSerialPort(s.root), "ttyUSB0");
}

// A root that does not exist gives an empty list and an empty preferred name, and it still empties
// the caller's vector.
TEST(SerialDiscovery, missingTreeGivesNothing) {
    EXPECT_TRUE(ListSerialDevices("/nonexistent/sysfs").empty());
    Ports p{"vecchia"};
    GetSerialPorts(p, "/nonexistent/sysfs");
    EXPECT_TRUE(p.empty());
    EXPECT_EQ(GetPreferredSerialPort("/nonexistent/sysfs"), "");
}

// A port counts as present if the lister knows it or if its path is a character device. A regular
// file of that name under devRoot does not count, nor does an empty name.
TEST(SerialDiscovery, configuredPortCountsAsPresentWhenListedOrACharacterDevice) {
    FakeSysfs s({{"ttyUSB0", "usb-serial", "cp210x"}});
    QTemporaryDir dev;
    const std::string devRoot = dev.path().toStdString();
    std::ofstream(devRoot + "/ttyFILE") << "not a device";
    TSysfsSerialDiscovery d(s.root, devRoot);
    EXPECT_TRUE(d.IsPortPresent("ttyUSB0"));
    EXPECT_TRUE(d.IsPortPresent("/dev/null")); // a character device the lister does not know
    EXPECT_FALSE(d.IsPortPresent("ttyFILE"));
    EXPECT_FALSE(d.IsPortPresent("ttyUSB7"));
    EXPECT_FALSE(d.IsPortPresent(""));
    EXPECT_EQ(d.GetSerialPorts(), (Ports{"ttyUSB0"}));
    EXPECT_EQ(d.GetPreferredSerialPort(), "ttyUSB0");
}

// TListOnly overrides only the two list methods, so IsPortPresent here is the interface default,
// which checks membership in GetSerialPorts.
TEST(SerialDiscovery, theManagersDefaultPresenceCheckUsesTheList) {
    struct TListOnly : ISerialDiscovery {
        std::vector<std::string> GetSerialPorts() override { return {"ttyS0", "ttyUSB0"}; }
        std::string GetPreferredSerialPort() override { return "ttyUSB0"; }
    } d;
    EXPECT_TRUE(d.IsPortPresent("ttyS0"));
    EXPECT_FALSE(d.IsPortPresent("ttyUSB1"));
}

// ListSerialDevices returns ttyACM0, ttyS0, ttyUSB0 in that order. The by-id link is matched to
// ttyUSB0, and product is read with its trailing newline removed.
TEST(SerialDiscovery, stableByIdNamesAreListedFirstPreferredAndCarryTheUsbProduct) {
    FakeSysfs s(
        {{"ttyS0", "serial-base", "port", "4"}, {"ttyUSB0", "usb-serial", "cp210x"}, {"ttyACM0", "usb", "cdc_acm"}});
    std::ofstream(fs::path(s.root) / "class/tty/ttyUSB0/device/product") << "CP2102 USB to UART Bridge Controller\n";
    QTemporaryDir dev;
    const std::string devRoot = dev.path().toStdString();
    const std::string byId = devRoot + "/serial/by-id/usb-Silicon_Labs_CP2102_0001-if00-port0";
    fs::create_directories(devRoot + "/serial/by-id");
    fs::create_symlink("../../ttyUSB0", byId);

    const auto devices = ListSerialDevices(s.root, devRoot);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[2].port, "ttyUSB0");
    EXPECT_EQ(devices[2].byId, byId);
    EXPECT_EQ(devices[2].product, "CP2102 USB to UART Bridge Controller");
    // PortName gives the by-id path when there is one and the kernel name otherwise. PortLabel is
    // "name - driver" with ", product" added when a product is known.
    EXPECT_EQ(PortName(devices[2]), byId);
    EXPECT_EQ(PortLabel(devices[2]), "ttyUSB0 - cp210x, CP2102 USB to UART Bridge Controller");
    EXPECT_EQ(PortName(devices[0]), "ttyACM0");
    EXPECT_EQ(PortLabel(devices[1]), "ttyS0 - port");

    TSysfsSerialDiscovery d(s.root, devRoot);
    // The stable name comes first, and every kernel name follows, ttyUSB0 included.
    EXPECT_EQ(d.GetSerialPorts(), (Ports{byId, "ttyACM0", "ttyS0", "ttyUSB0"}));
    // Saved as the stable name, the reader finds its adapter under any ttyUSB number.
    EXPECT_EQ(d.GetPreferredSerialPort(), byId);
    // Only USB ports, each under its stable name where one exists; the built-in ttyS0 is left out.
    EXPECT_EQ(UsbSerialPorts(s.root, devRoot), (Ports{"ttyACM0", byId}));
}
