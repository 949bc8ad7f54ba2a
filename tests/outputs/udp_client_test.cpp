/*
 * Checks the UDP output: text reaches a local receiver as a single datagram with every byte
 * intact, and a broadcast address is accepted. A text too long for one datagram yields one error
 * line and sends nothing, and an empty text sends nothing and logs nothing.
 */
#include "outputs/OutputWorkers.h"
#include "outputs/SocketClient.h"

#include "NetTestSupport.h"

#include <gtest/gtest.h>

using namespace varlisk;
using namespace varlisk::test;

namespace {

class UdpClient : public ::testing::Test {
protected:
    void SetUp() override {
        CreateProgramLog();
        TakeLogLines();
    }
    void TearDown() override { DestroyProgramLog(); }
};

TEST_F(UdpClient, wholeTextArrivesAsOneDatagramWithEveryByteUnchanged) {
    Fd receiver = UdpReceiver(INADDR_LOOPBACK);
    std::string text = "CODFISCALE=RSSMRA80A01H501U;CITTA=Citt\xE0;";
    // Appends all 256 byte values, zero included, after text that already holds a 0xE0 byte, so
    // any truncation or conversion changes the datagram.
    for (int i = 0; i < 256; ++i)
        text += static_cast<char>(i);
    TOutputWorkers workers;
    workers.Start(TOutputKind::Udp, {.target = "127.0.0.1", .port = LocalPort(receiver.get()), .text = text});
    ASSERT_TRUE(workers.WaitForWorkers(15000));

    const auto datagram = ReceiveDatagram(receiver.get(), 5000);
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(*datagram, text);
    // A second datagram already waiting would mean the text was split.
    EXPECT_FALSE(Readable(receiver.get(), 0)) << "more than one datagram";
    EXPECT_TRUE(TakeLogLines().empty());
}

// A subnet broadcast address goes out as an ordinary datagram, which the
// system only allows on a socket with broadcasting switched on. The loopback
// network's own broadcast address keeps the test on this machine.
TEST_F(UdpClient, broadcastAddressIsAllowed) {
    // Bound to any address rather than to loopback, so a datagram addressed to the broadcast
    // address is still delivered to it.
    Fd receiver = UdpReceiver(INADDR_ANY);
    TSocketClient(TSocketKind::Udp, "127.255.255.255", LocalPort(receiver.get()), "broadcast").Execute();
    const auto datagram = ReceiveDatagram(receiver.get(), 5000);
    ASSERT_TRUE(datagram.has_value()) << (TakeLogLines().empty() ? "" : "logged an error");
    EXPECT_EQ(*datagram, "broadcast");
    EXPECT_TRUE(TakeLogLines().empty());
}

TEST_F(UdpClient, textTooLongForOneDatagramIsOneErrorLine) {
    Fd receiver = UdpReceiver(INADDR_LOOPBACK);
    // 70000 bytes exceed the 65535 that a UDP datagram's 16-bit length field can carry, so the
    // send must fail before anything reaches the receiver.
    TSocketClient(TSocketKind::Udp, "127.0.0.1", LocalPort(receiver.get()), std::string(70000, 'x')).Execute();
    const auto lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" UDP ERROR: invio a 127.0.0.1:" + std::to_string(LocalPort(receiver.get())) +
                            " non riuscito: testo troppo lungo per un solo datagramma"),
              std::string::npos)
        << lines[0];
    EXPECT_FALSE(Readable(receiver.get(), 0));
}

TEST_F(UdpClient, emptyTextSendsNothing) {
    Fd receiver = UdpReceiver(INADDR_LOOPBACK);
    TSocketClient(TSocketKind::Udp, "127.0.0.1", LocalPort(receiver.get()), "").Execute();
    EXPECT_FALSE(Readable(receiver.get(), 0));
    EXPECT_TRUE(TakeLogLines().empty());
}

} // namespace
