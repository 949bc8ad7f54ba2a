#pragma once

#include <cstdint>
#include <string>

namespace varlisk {

// The settings record, in the order of its fields; defaults are the values
// before any file is read. Every field has its row, with its line of the
// configuration file and its rules, in SettingsTable.cpp.
struct TTSCfg {
    bool autostart = false;
    std::string defaultprofile;
    bool usesmartcard = true;
    std::string selectedreader;
    std::string selectedcom;
    bool usebru = false;
    bool sendemutas = true;
    bool pausechar = false;
    int32_t pausesec = 15;
    bool klowercase = true;
    bool sendtcp = false;
    std::string tcpip = "127.0.0.1";
    uint16_t tcpport = 0;
    bool savefile = false;
    bool appendtofile = false;
    std::string filefolder;
    std::string filename;
    bool httpServer = false;
    uint16_t httpport = 80;
    std::string memotofile;
    std::string memototcp;
    std::string memotohttp;
    std::string memotoudp;
    bool modifichedisab = false;
    bool disabonclose = false;
    bool requirepwd = false;
    std::string pwdmodifiche;
    bool soundlettura = false;
    bool sendudp = false;
    std::string udpip = "127.0.0.1";
    uint16_t udpport = 0;
    bool hideicon = false;
    bool usetimerinterread = false;
    uint32_t timeinterread = 300;
    bool ricalcolacheckid = true;
    bool advchiplog = false;
    std::string selectedreaderNFC;
    // Line 33: the HTTP card server listens on every interface only when the
    // administrator asks for it; it serves health data without a login.
    bool httpallinterfaces = false;
    // Line 34: web pages (origins, "scheme://host[:port]", separated by
    // blanks) allowed to read the card server's answers; empty allows every
    // page, as files without the line always did.
    std::string httporigins;
    // Line 35: a barcode scanner in serial mode reads the fiscal code on the
    // card's front. Line 36: its port, chosen as the magnetic reader's
    // (empty: the one found on the computer).
    bool usebarcode = false;
    std::string barcodeport;

    bool operator==(const TTSCfg&) const = default;
};

} // namespace varlisk
