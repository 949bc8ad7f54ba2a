// The serial line's rules that need no port: device names and error texts.

#include "badge/SerialLine.h"

#include <cerrno>
#include <gtest/gtest.h>

using namespace varlisk;

// One line object is reused; each SetPort replaces the last name. Port() drops a /dev/ prefix,
// while other paths are kept whole. The line is never opened.
TEST(SerialLine, deviceNamesFollowTheDevPrefixRule) {
    TSerialLine line;
    const struct {
        const char* set;
        const char* path;
        const char* port;
    } cases[] = {
        {"ttyUSB5", "/dev/ttyUSB5", "ttyUSB5"},
        {"/dev/ttyUSB5", "/dev/ttyUSB5", "ttyUSB5"},
        {"/run/varlisk/lettore", "/run/varlisk/lettore", "/run/varlisk/lettore"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        line.SetPort(c.set);
        EXPECT_EQ(line.Path(), c.path) << c.set;
        EXPECT_EQ(line.Port(), c.port) << c.set;
    }
    EXPECT_FALSE(line.IsOpen());
    EXPECT_FALSE(line.InputInFlight());
}

// The not-found text is built from the path, so an empty name leaves the message starting with ":
// ".
TEST(SerialLine, anEmptyNameDoesNotOpenAndSaysThePortIsMissing) {
    TSerialLine line;
    line.SetPort("");
    try {
        line.Open();
        ADD_FAILURE() << "opened";
    } catch (const ECommError& e) {
        EXPECT_STREQ(e.what(), ": porta non trovata (lettore scollegato?)");
    }
    EXPECT_FALSE(line.IsOpen());
}

// Uses the same report order and masks as the TComm32 table.
TEST(SerialLine, lineErrorTextIsThatOfTheFirstBitInReportOrder) {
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

// ENOENT, ENODEV and ENXIO share the not-found text.
TEST(SerialLine, openErrorsSayWhatHappenedInItalian) {
    const std::pair<int, const char*> cases[] = {
        {EBUSY, "/dev/ttyX: porta occupata da un altro programma"},
        {ENOENT, "/dev/ttyX: porta non trovata (lettore scollegato?)"},
        {ENODEV, "/dev/ttyX: porta non trovata (lettore scollegato?)"},
        {ENXIO, "/dev/ttyX: porta non trovata (lettore scollegato?)"},
        {ENOTTY, "/dev/ttyX: non \xE8 una porta seriale"},
        {EIO, "/dev/ttyX: errore di ingresso/uscita sulla porta"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_EQ(OpenErrorText("/dev/ttyX", code), text) << code;
    // A refused permission names the group to join (the device's, or dialout
    // when the device cannot be looked at).
    EXPECT_EQ(OpenErrorText("/nonexistent/ttyX", EACCES),
              "Permesso negato su /nonexistent/ttyX: aggiungere l'utente al gruppo dialout (gruppo del dispositivo) "
              "e rientrare nella sessione");
}
