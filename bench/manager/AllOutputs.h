#pragma once

// A manager set up as a reception desk would run it without a desktop: file,
// TCP, UDP and the HTTP card server all enabled, to a temporary folder and to
// receivers on 127.0.0.1; no minimum time between reads.

#include "LocalReceivers.h"
#include "manager/Manager.h"

#include <QTemporaryDir>
#include <string>

namespace varlisk::bench {

// Track 1 and track 2 of a health card as the reader hands them over.
inline const std::string kTracks = "RSSMRA80A01H501UROSSI  MARIO\r80380001015678901238";
// The same swipe as the reader sends it on the wire.
inline const std::string kSwipeBytes = "\x02%RSSMRA80A01H501UROSSI  MARIO?;80380001015678901238?\x03";

struct AllOutputs {
    QTemporaryDir folder;
    LocalReceiver tcp{SOCK_STREAM};
    LocalReceiver udp{SOCK_DGRAM};

    void Configure(TTSManager& m) {
        TTSCfg& c = m.Cfg;
        c.usesmartcard = false;
        c.sendemutas = false;
        c.usetimerinterread = false;
        c.klowercase = true;
        c.sendtcp = true;
        c.tcpip = "127.0.0.1";
        c.tcpport = tcp.Port();
        c.sendudp = true;
        c.udpip = "127.0.0.1";
        c.udpport = udp.Port();
        c.savefile = true;
        c.filefolder = folder.path().toStdString();
        c.filename = "{CODFISCALE}.txt";
        c.httpServer = true;
        c.httpport = 0; // any free port on loopback
        m.SetOutputTemplate(
            TOutputKind::Tcp,
            {"{CODFISCALE};{COGNOME};{NOME};{GG/MM/AAAA};{SESSO};{COMUNE} ({SIGLA});{NUMTESSERA}{13}{10}"});
        m.SetOutputTemplate(TOutputKind::Udp, {"{CODFISCALE}|{COGNOME}|{NOME}|{ETA}"});
        m.SetOutputTemplate(TOutputKind::File, {"Codice fiscale: {CODFISCALE}{13}{10}Nome: {COGNOME} {NOME}{13}{10}",
                                                "Nato il {GG/MM/AAAA} a {COMUNE} ({SIGLA}), et\xE0 {ETA}{13}{10}"});
        m.SetOutputTemplate(TOutputKind::Http, {"CF={CODFISCALE}&COGNOME={COGNOME}&NOME={NOME}"});
    }
};

} // namespace varlisk::bench
