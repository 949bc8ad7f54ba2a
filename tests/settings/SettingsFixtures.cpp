/*
 * Shared helpers for the settings tests. Snapshot records a directory tree as a map from relative
 * path to file contents, with "<dir>" for directories, so whole trees can be compared before and
 * after an operation, and CountFiles counts the non-directory entries of such a snapshot.
 * ScopedFileSizeLimit lowers the process file size limit for one scope so that writes past it
 * fail. SampleConfig builds a fully filled TTSCfg, and PrintTo lets GoogleTest show a TTSCfg in
 * failure messages.
 */
#include "SettingsFixtures.h"

#include "manager/ConfigFiles.h"
#include "support/TestSupport.h"

#include <QDirIterator>
#include <csignal>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace varlisk::test {

std::map<std::string, std::string> Snapshot(const std::string& root) {
    std::map<std::string, std::string> out;
    const QString base = QString::fromStdString(root);
    // Hidden and System are included so dot files and special entries left by an operation also
    // appear in the comparison.
    QDirIterator it(base, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const std::string rel = QDir(base).relativeFilePath(info.filePath()).toStdString();
        out[rel] = info.isDir() ? std::string("<dir>") : ReadFile(info.filePath().toStdString());
    }
    return out;
}

int CountFiles(const std::string& root) {
    int n = 0;
    for (const auto& [name, content] : Snapshot(root))
        if (content != "<dir>")
            ++n;
    return n;
}

#ifndef _WIN32
ScopedFileSizeLimit::ScopedFileSizeLimit(unsigned long bytes) {
    std::signal(SIGXFSZ, SIG_IGN); // the write then fails with EFBIG instead of killing the test
    rlimit lim{};
    getrlimit(RLIMIT_FSIZE, &lim);
    // Only the soft limit changes; the hard limit read back is passed on unchanged, and the old
    // soft value is kept for the destructor.
    fOldSoft = lim.rlim_cur;
    lim.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lim);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
    rlimit lim{};
    getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = fOldSoft;
    setrlimit(RLIMIT_FSIZE, &lim);
}
#endif

TTSCfg SampleConfig() {
    // The values include an apostrophe, commas, spaces, a 0xE0 byte and the port maximum 65535, so
    // saving and reading back must keep them exactly.
    TTSCfg c;
    c.defaultprofile = "Sala d'attesa, piano 1";
    c.usesmartcard = false;
    c.selectedreader = "ACS ACR38U 00 00";
    c.selectedcom = "/dev/ttyUSB0";
    c.usebru = true;
    c.sendemutas = false;
    c.pausechar = true;
    c.pausesec = 120;
    c.klowercase = false;
    c.sendtcp = true;
    c.tcpip = "192.168.1.20";
    c.tcpport = 9100;
    c.savefile = true;
    c.appendtofile = true;
    c.filefolder = "/home/utente/Scrivania/Citt\xE0";
    c.filename = "{CODFISCALE}.txt";
    c.httpServer = true;
    c.httpport = 8080;
    c.modifichedisab = true;
    c.disabonclose = true;
    c.requirepwd = true;
    c.pwdmodifiche = "p\xE0ss word";
    c.soundlettura = true;
    c.sendudp = true;
    c.udpip = "255.255.255.255";
    c.udpport = 65535;
    c.hideicon = true;
    c.usetimerinterread = true;
    c.timeinterread = 1500;
    c.ricalcolacheckid = true;
    c.advchiplog = true;
    c.selectedreaderNFC = "ACS ACR122U PICC 01 00";
    c.httpallinterfaces = true;
    c.httporigins = "http://a.it https://b.it";
    c.usebarcode = true;
    c.barcodeport = "/dev/ttyACM0";
    return c;
}

} // namespace varlisk::test

namespace varlisk {
void PrintTo(const TTSCfg& cfg, std::ostream* os) {
    *os << "\n"
        << FormatConfigText(cfg) << "memotofile=" << cfg.memotofile << " memototcp=" << cfg.memototcp
        << " memotohttp=" << cfg.memotohttp << " memotoudp=" << cfg.memotoudp << " autostart=" << cfg.autostart;
}
} // namespace varlisk
