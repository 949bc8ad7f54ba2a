// Settings of the serial vector that need no port: connect string both
// ways, device names, rates and line-error texts.

#include "badge/Comm32.h"

#include "BadgeTestSupport.h"

#include <gtest/gtest.h>

using namespace varlisk;

namespace {

// Each test gets its own TComm32 built with 0, and SetUp makes sure the application object exists
// before the test body runs.
class Comm32Settings : public ::testing::Test {
protected:
    void SetUp() override { test::EnsureApp(); }
    TComm32 comm{0};
};

// Pairs a string given to SetConnectString on a fresh object with what ConnectString() then
// returns.
struct ParseCase {
    const char* input;
    const char* expected; // the connect string read back
};

} // namespace

TEST_F(Comm32Settings, freshObjectReadsTheDefaultConnectString) {
    EXPECT_EQ(comm.ConnectString(), "ttyS1,19200,N,8,2,dtr=on,rts=off,octs=off,odsr=off,idsr=off");
    EXPECT_EQ(comm.DevicePath(), "/dev/ttyS1");
    EXPECT_EQ(comm.DCBFlags(), 0x13u);
    EXPECT_EQ(comm.GetClassDescription(), "Seriale RS232");
}

TEST_F(Comm32Settings, connectStringIsParsedPieceByPiece) {
    // Parity letters are upper-cased and handshake values lower-cased. An unknown rate (12345)
    // becomes 19200, and 9 data bits with 3 stop bits become 8 and 1. "space" reads as S. An empty
    // parity field gives N, and "octs=yes" leaves octs off. A lone name keeps every other default,
    // and an empty input leaves the device field empty.
    const ParseCase cases[] = {
        {"ttyUSB4,9600,e,7,2,rts=HS", "ttyUSB4,9600,E,7,2,dtr=on,rts=hs,octs=off,odsr=off,idsr=off"},
        {"ttyUSB0,12345,N,9,3", "ttyUSB0,19200,N,8,1,dtr=on,rts=off,octs=off,odsr=off,idsr=off"},
        {"ttyS3,115200,o,5,1,dtr=off,rts=on,octs=on,odsr=on,idsr=on",
         "ttyS3,115200,O,5,1,dtr=off,rts=on,octs=on,odsr=on,idsr=on"},
        {"ttyS3,300,M,6,2,DTR=Hs,Rts=TG", "ttyS3,300,M,6,2,dtr=hs,rts=tg,octs=off,odsr=off,idsr=off"},
        {"ttyS3,921600,space,4,2", "ttyS3,921600,S,4,2,dtr=on,rts=off,octs=off,odsr=off,idsr=off"},
        {"ttyS3,256000,,8,1,octs=yes", "ttyS3,256000,N,8,1,dtr=on,rts=off,octs=off,odsr=off,idsr=off"},
        {"/tmp/lettore", "/tmp/lettore,19200,N,8,2,dtr=on,rts=off,octs=off,odsr=off,idsr=off"},
        {"", ",19200,N,8,2,dtr=on,rts=off,octs=off,odsr=off,idsr=off"},
    };
    for (const auto& c : cases) {
        // A new object for each case, so fields a case leaves out show the defaults (such as
        // dtr=on) rather than values left over from the previous case.
        TComm32 fresh(0);
        fresh.SetConnectString(c.input);
        EXPECT_EQ(fresh.ConnectString(), c.expected) << "input: " << c.input;
    }
}

TEST_F(Comm32Settings, connectStringSetsTheFlagWordFromBinaryAndParityOnwards) {
    comm.SetConnectString("ttyUSB4,9600,e,7,2,rts=HS");
    // The default word is 0x13 and rts=HS adds 0x2000, giving 0x2013; the low bits 0x03 stay set.
    EXPECT_EQ(comm.DCBFlags(), 0x03u | 0x10u | 0x2000u);
    EXPECT_EQ(comm.BaudRate(), TBaudRate::cbr9600);
    EXPECT_EQ(comm.Parity(), TParity::paEven);
    EXPECT_EQ(comm.Databits(), TDatabits::da7);
    EXPECT_EQ(comm.Stopbits(), TStopbits::sb2_0);
    EXPECT_EQ(comm.DevicePath(), "/dev/ttyUSB4");
}

TEST_F(Comm32Settings, aNonNumericRateOrBitCountIsRefused) {
    // Each string has text where a rate or bit count is expected. In "ttyS3,dtr=on" a key sits in
    // the rate field.
    for (const char* s : {"ttyS3,fast", "ttyS3,9600,N,otto", "ttyS3,9600,N,8,x", "ttyS3,dtr=on"}) {
        TComm32 fresh(0);
        EXPECT_THROW(fresh.SetConnectString(s), std::invalid_argument) << s;
    }
}

TEST_F(Comm32Settings, oneAndAHalfStopBitsReadBackAsTwo) {
    comm.SetStopbits(TStopbits::sb1_5);
    // With the default N and 8, a 1.5 setting is written as 2 in the stop-bit field.
    EXPECT_NE(comm.ConnectString().find(",N,8,2,"), std::string::npos);
}

TEST_F(Comm32Settings, flagWordAlwaysKeepsBinaryAndParityChecking) {
    // 0x40 reads back as 0x40 | 0x03 = 0x43. The default dtr=on is gone too, so the new word
    // replaces the whole flag set rather than adding to it.
    comm.SetDCBFlags(0x40);
    EXPECT_EQ(comm.DCBFlags(), 0x43u);
    EXPECT_NE(comm.ConnectString().find("dtr=off,rts=off,octs=off,odsr=off,idsr=on"), std::string::npos);
}

// A bare name gets the /dev/ prefix and a /dev/ path is kept as given. Any other path is used
// whole, both as path and as name. An empty name gives an empty path, not a bare "/dev/".
TEST_F(Comm32Settings, deviceNamesFollowTheDevPrefixRule) {
    comm.SetDeviceName("ttyUSB5");
    EXPECT_EQ(comm.DevicePath(), "/dev/ttyUSB5");
    EXPECT_EQ(comm.DeviceName(), "ttyUSB5");
    comm.SetDeviceName("/dev/ttyUSB5");
    EXPECT_EQ(comm.DevicePath(), "/dev/ttyUSB5");
    comm.SetDeviceName("/run/varlisk/lettore");
    EXPECT_EQ(comm.DevicePath(), "/run/varlisk/lettore");
    EXPECT_EQ(comm.DeviceName(), "/run/varlisk/lettore");
    comm.SetDeviceName("");
    EXPECT_EQ(comm.DevicePath(), "");
}

TEST_F(Comm32Settings, theNineteenRatesMapBothWays) {
    // Listed in enum order, which is not sorted: 256000 comes before 230400.
    const int rates[] = {110,   300,   600,   1200,   2400,   4800,   9600,   14400,  19200, 28800,
                         38400, 56000, 57600, 115200, 128000, 256000, 230400, 460800, 921600};
    // Index i of TBaudRate must map to rates[i] and back; a value outside the table gives nullopt.
    for (int i = 0; i < kBaudRateCount; ++i) {
        EXPECT_EQ(BaudRateValue(static_cast<TBaudRate>(i)), rates[i]);
        EXPECT_EQ(BaudRateFromValue(rates[i]), static_cast<TBaudRate>(i));
    }
    EXPECT_EQ(BaudRateFromValue(12345), std::nullopt);
}

TEST_F(Comm32Settings, lineErrorTextIsThatOfTheFirstBitInReportOrder) {
    // With several bits set, the text of the bit earliest in report order wins, e.g. OVERRUN |
    // FRAME gives "OVERRUN". A mask with none of the listed bits gives an empty text.
    const std::pair<uint32_t, const char*> cases[] = {
        {CE_OVERRUN | CE_FRAME, "OVERRUN"},
        {CE_RXOVER | CE_RXPARITY, "RX OVERFLOW"},
        {CE_RXPARITY | CE_FRAME, "RX PARITY ERROR"},
        {CE_BREAK | CE_FRAME, "BREAK ERROR"},
        {CE_FRAME, "FRAME ERROR"},
        {CE_IOE | CE_TXFULL, "I/O ERROR"},
        {CE_MODE, "MODE ERROR"},
        {CE_TXFULL, "TX FULL"},
        {0x20, ""},
    };
    for (const auto& [mask, text] : cases)
        EXPECT_EQ(LineErrorText(mask), text) << std::hex << mask;
}

// On a port that was never opened, writing an empty string returns 0 but writing data returns -1.
// Reads and queue counts give 0, the line controls report failure, and the state stays idle.
TEST_F(Comm32Settings, closedPortOperationsReturnTheirNeutralValues) {
    char buf[8];
    EXPECT_EQ(comm.Write(""), 0);
    EXPECT_EQ(comm.Write("x"), -1);
    EXPECT_EQ(comm.WriteBuf("x", 1), -1);
    EXPECT_EQ(comm.Read(buf, sizeof buf), 0);
    EXPECT_EQ(comm.InQueCount(), 0);
    EXPECT_EQ(comm.OutQueCount(), 0);
    EXPECT_FALSE(comm.DoDTR(true));
    EXPECT_FALSE(comm.DoRTS(true));
    EXPECT_FALSE(comm.DoBREAK(true));
    EXPECT_EQ(comm.Stato(), TVectorState::vsIdle);
}
