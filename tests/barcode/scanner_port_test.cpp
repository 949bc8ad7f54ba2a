/*
 * Tests how a serial port is chosen for the barcode scanner. PreferredScannerPort takes the
 * detected devices and the port already held by the magnetic reader. It prefers a USB CDC device,
 * even one listed after a bridge, and skips the taken port whether that port is given as a by-id
 * link, a kernel name or a /dev path. It answers with the device's by-id link when the device has
 * one, otherwise with its kernel name, and with an empty string when nothing is left.
 * ReplacementPort finds the one new port in a changed list.
 */
#include "barcode/BarcodeSource.h"

#include <gtest/gtest.h>

using namespace varlisk;

namespace {

// Fills the aggregate in declaration order: kernel name, an empty field, kind, the /dev path built
// from the name, the by-id link (empty unless given) and a last empty field.
TSerialDevice Device(const std::string& port, TSerialKind kind, const std::string& byId = "") {
    return {port, "", kind, "/dev/" + port, byId, ""};
}

// An empty expected string means that no port may be chosen.
struct PortCase {
    const char* what;
    std::vector<TSerialDevice> devices;
    std::string taken;
    std::string expected;
};
// Lets gtest name a failing case by its label instead of dumping the struct's bytes.
void PrintTo(const PortCase& c, std::ostream* os) {
    *os << c.what;
}

class AutomaticScannerPort : public ::testing::TestWithParam<PortCase> {};

TEST_P(AutomaticScannerPort, prefersUsbCdcAndLeavesTheMagneticReadersPort) {
    EXPECT_EQ(PreferredScannerPort(GetParam().devices, GetParam().taken), GetParam().expected);
}

const TSerialDevice kBridge = Device("ttyUSB0", TSerialKind::SiliconLabs, "/dev/serial/by-id/usb-Silicon_Labs-if00");
const TSerialDevice kCdc = Device("ttyACM0", TSerialKind::UsbCdc, "/dev/serial/by-id/usb-Scanner-if00");
const TSerialDevice kCdc2 = Device("ttyACM1", TSerialKind::UsbCdc);
const TSerialDevice kBuiltIn = Device("ttyS0", TSerialKind::BuiltIn);

INSTANTIATE_TEST_SUITE_P(
    Cases, AutomaticScannerPort,
    ::testing::Values(PortCase{"none", {}, "", ""},
                      PortCase{"usb-cdc before a bridge listed first", {kBridge, kCdc}, "", kCdc.byId},
                      PortCase{"usb-cdc taken by name", {kBridge, kCdc, kCdc2}, kCdc.byId, "ttyACM1"},
                      PortCase{"usb-cdc taken by kernel name", {kCdc, kCdc2}, "ttyACM0", "ttyACM1"},
                      PortCase{"usb-cdc taken by path", {kCdc, kBuiltIn}, "/dev/ttyACM0", "ttyS0"},
                      PortCase{"no usb-cdc: the first other port", {kBridge, kBuiltIn}, kBridge.byId, "ttyS0"},
                      PortCase{"only the taken port", {kBridge}, kBridge.byId, ""}));

} // namespace

// A port counts only when it is the single entry of the new list that is absent from the known
// list. The same list, or a list that only lost ports, gives none. Two new ports (ttyACM1 and
// ttyACM2) also give none, because the choice would be ambiguous.
TEST(ReplacementPort, isTheOneNewPortOrNone) {
    using V = std::vector<std::string>;
    const V known{"/dev/serial/by-id/usb-A", "ttyACM0"};
    struct Case {
        V now;
        std::string expected;
    };
    for (const Case& c : {Case{known, ""}, Case{{"ttyACM0"}, ""},
                          Case{{"ttyACM0", "/dev/serial/by-id/usb-B"}, "/dev/serial/by-id/usb-B"},
                          Case{{"ttyACM0", "ttyACM1", "ttyACM2"}, ""}, Case{{"ttyACM1"}, "ttyACM1"}})
        EXPECT_EQ(ReplacementPort(known, c.now), c.expected) << testing::PrintToString(c.now);
}
