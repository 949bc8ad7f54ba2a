// The outputs' checks of the settings a page would save, walked as the
// settings page walks them: the first failing row's message, or none.

#include "manager/Outputs.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace varlisk;

namespace {

// Walks kCheckOrder in its own order and returns the message of the first row whose check gives
// non-null; rows with no check function are passed over, and an empty string means every checked
// row accepted the settings. Because the loop stops at the first message, a case where several
// outputs fail expects only the message of the row that comes first in kCheckOrder.
std::string FirstFailedCheck(const TTSCfg& cfg) {
    for (const TOutputRow* output : kCheckOrder)
        if (const char* why = output->check ? output->check(cfg) : nullptr)
            return why;
    return {};
}

// One row of the table: name becomes the test's name through the generator at the end of the
// instantiation, so it must be unique and made of letters, digits or underscores; setup edits a
// default-constructed TTSCfg; message is compared with FirstFailedCheck's result.
struct CheckCase {
    const char* name;
    std::function<void(TTSCfg&)> setup;
    const char* message; // "" when the settings work
};

class OutputChecks : public ::testing::TestWithParam<CheckCase> {};

// Every case starts from a default TTSCfg, so only the fields its setup touches differ;
// DefaultsWork pins that the defaults themselves pass, which the other cases rely on.
TEST_P(OutputChecks, giveTheFirstFailingOutputsMessage) {
    TTSCfg cfg;
    GetParam().setup(cfg);
    EXPECT_EQ(FirstFailedCheck(cfg), GetParam().message);
}

// Shared by the four malformed-address cases and by TcpFirstOfAll, which all expect the TCP
// address message.
const char* const kTcpAddress = "Indirizzo IP del Server TCP non valido";

INSTANTIATE_TEST_SUITE_P(Settings, OutputChecks,
                         ::testing::Values(CheckCase{"DefaultsWork", [](TTSCfg&) {}, ""},
                                           CheckCase{"OutputsOffAreNotChecked",
                                                     [](TTSCfg& c) {
                                                         c.tcpip = c.udpip = "0.0.0.0";
                                                         c.httpport = 0;
                                                     },
                                                     ""},
                                           CheckCase{"TcpHostNameWorks",
                                                     [](TTSCfg& c) {
                                                         c.sendtcp = true;
                                                         // A host name in place of a dotted address is
                                                         // accepted, so the TCP check does not demand four
                                                         // numeric octets from every value.
                                                         c.tcpip = "gestionale.example";
                                                         c.tcpport = 9100;
                                                     },
                                                     ""},
                                           CheckCase{"TcpEmpty",
                                                     [](TTSCfg& c) {
                                                         c.sendtcp = true;
                                                         // The port is valid here and in the three cases
                                                         // below, so only the address can fail: empty here,
                                                         // then three octets, an empty octet and a trailing
                                                         // dot.
                                                         c.tcpip = "";
                                                         c.tcpport = 9100;
                                                     },
                                                     kTcpAddress},
                                           CheckCase{"TcpThreeOctets",
                                                     [](TTSCfg& c) {
                                                         c.sendtcp = true;
                                                         c.tcpip = "192.168.1";
                                                         c.tcpport = 9100;
                                                     },
                                                     kTcpAddress},
                                           CheckCase{"TcpEmptyOctet",
                                                     [](TTSCfg& c) {
                                                         c.sendtcp = true;
                                                         c.tcpip = "192..1.2";
                                                         c.tcpport = 9100;
                                                     },
                                                     kTcpAddress},
                                           CheckCase{"TcpTrailingDot",
                                                     [](TTSCfg& c) {
                                                         c.sendtcp = true;
                                                         c.tcpip = "10.0.0.";
                                                         c.tcpport = 9100;
                                                     },
                                                     kTcpAddress},
                                           CheckCase{"TcpPortZero",
                                                     [](TTSCfg& c) {
                                                         c.sendtcp = true;
                                                         c.tcpip = "10.0.0.1";
                                                         // The address is valid, so the port alone fails,
                                                         // with its own message distinct from the address
                                                         // one.
                                                         c.tcpport = 0;
                                                     },
                                                     "Porta del Server TCP non valida"},
                                           CheckCase{"UdpBroadcastWorks",
                                                     [](TTSCfg& c) {
                                                         c.sendudp = true;
                                                         c.udpip = "255.255.255.255";
                                                         c.udpport = 5000;
                                                     },
                                                     ""},
                                           CheckCase{"UdpAnyAddress",
                                                     [](TTSCfg& c) {
                                                         c.sendudp = true;
                                                         c.udpip = "0.0.0.0";
                                                         c.udpport = 5000;
                                                     },
                                                     "Indirizzo IP del Server UDP non valido"},
                                           CheckCase{"FileWithoutName",
                                                     [](TTSCfg& c) {
                                                         c.savefile = true;
                                                         // Only the folder is set; the file name keeps its
                                                         // default, and the file row reports it.
                                                         c.filefolder = "/tmp";
                                                     },
                                                     "Nome file per salvataggio su file non valido"},
                                           // Several at once: the clerk meets TCP, UDP, HTTP, then the file.
                                           CheckCase{"UdpBeforeHttpAndFile",
                                                     [](TTSCfg& c) {
                                                         // UDP, HTTP and file are all on with bad values, yet
                                                         // only the UDP message comes back, which pins UDP
                                                         // ahead of both in kCheckOrder.
                                                         c.sendudp = true;
                                                         c.udpip = "";
                                                         c.httpServer = true;
                                                         c.httpport = 0;
                                                         c.savefile = true;
                                                     },
                                                     "Indirizzo IP del Server UDP non valido"},
                                           CheckCase{"HttpBeforeFile",
                                                     [](TTSCfg& c) {
                                                         // With UDP left alone, the HTTP message wins over
                                                         // the file's, pinning HTTP before the file row.
                                                         c.httpServer = true;
                                                         c.httpport = 0;
                                                         c.savefile = true;
                                                     },
                                                     "Porta HTTP non valida"},
                                           CheckCase{"TcpFirstOfAll",
                                                     [](TTSCfg& c) {
                                                         // The fields are set file first and TCP last, yet
                                                         // the TCP message wins: the result follows
                                                         // kCheckOrder, not the order of assignments in
                                                         // setup.
                                                         c.savefile = true;
                                                         c.sendudp = true;
                                                         c.udpip = "";
                                                         c.sendtcp = true;
                                                         c.tcpip = "";
                                                     },
                                                     kTcpAddress}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
