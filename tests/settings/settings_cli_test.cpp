/*
 * Runs the built varlisk3-cli as a child process against a scratch home, with its XDG data and
 * config folders pointed there, and checks its exit code and exact output streams. The config
 * command prints every setting as name=value lines; given name=value arguments, it checks all of
 * them before writing any. Backup and restore write and read a .bkx file of the data folder.
 * Settings are prepared in data/Orvel/ with SaveConfig or WriteConfigFile, and Snapshot of that
 * folder, taken before and after a run, shows that a failing run changed nothing.
 */
#include "manager/ConfigFiles.h"

#include "manager/Files.h"
#include "manager/Profiles.h"

#include "SettingsFixtures.h"
#include "support/TestSupport.h"

#include <QProcess>
#include <filesystem>
#include <gtest/gtest.h>

using namespace varlisk;
using namespace varlisk::test;

namespace {

// exitCode stays -1 when the tool does not finish in time, so a hang fails every exit-code check.
struct CliResult {
    int exitCode = -1;
    std::string out, err;
};

// Runs the built tool with its data folder below home.
CliResult RunCli(const std::string& home, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // home is joined to these names with no separator, so it must end with one. Setting both
    // variables keeps the tool out of the real user's folders.
    env.insert("XDG_DATA_HOME", QString::fromStdString(home + "data"));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home + "config"));
    p.setProcessEnvironment(env);
    // The tool is looked up in the src subfolder of the build folder.
    p.start(QString::fromStdString(BinaryDir() + "/src/varlisk3-cli"), args);
    // A run that lasts over 30 seconds gives the default result, with exit code -1.
    if (!p.waitForFinished(30000))
        return {};
    return {p.exitCode(), p.readAllStandardOutput().toStdString(), p.readAllStandardError().toStdString()};
}

} // namespace

TEST(SettingsCli, configPrintsEveryFieldWithFlagsAsDigitsAndNeverThePassword) {
    TempDataFolder home;
    const std::string data = home.At("data/Orvel/");
    MakeFolder(data);
    TTSCfg cfg = SampleConfig();
    // The CRLF pairs in a memo are printed as the escaped text \r\n, so the setting stays on one
    // output line.
    cfg.memototcp = "{COGNOME}\r\n{NOME}\r\n";
    SaveConfig(cfg, data);

    const CliResult r = RunCli(home.Path(), {"config"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The order is fixed, so the expected text is compared whole. Flags print as 1 or 0, and a set
    // password shows only as (impostata).
    EXPECT_EQ(r.out, "autostart=0\n"
                     "defaultprofile=Sala d'attesa, piano 1\n"
                     "usesmartcard=0\n"
                     "selectedreader=ACS ACR38U 00 00\n"
                     "selectedcom=/dev/ttyUSB0\n"
                     "usebru=1\n"
                     "sendemutas=0\n"
                     "pausechar=1\n"
                     "pausesec=120\n"
                     "klowercase=0\n"
                     "sendtcp=1\n"
                     "tcpip=192.168.1.20\n"
                     "tcpport=9100\n"
                     "savefile=1\n"
                     "appendtofile=1\n"
                     "filefolder=/home/utente/Scrivania/Citt\xC3\xA0\n"
                     "filename={CODFISCALE}.txt\n"
                     "httpServer=1\n"
                     "httpport=8080\n"
                     "memotofile=\n"
                     "memototcp={COGNOME}\\r\\n{NOME}\\r\\n\n"
                     "memotohttp=\n"
                     "memotoudp=\n"
                     "modifichedisab=1\n"
                     "disabonclose=1\n"
                     "requirepwd=1\n"
                     "pwdmodifiche=(impostata)\n"
                     "soundlettura=1\n"
                     "sendudp=1\n"
                     "udpip=255.255.255.255\n"
                     "udpport=65535\n"
                     "hideicon=1\n"
                     "usetimerinterread=1\n"
                     "timeinterread=1500\n"
                     "ricalcolacheckid=1\n"
                     "advchiplog=1\n"
                     "selectedreaderNFC=ACS ACR122U PICC 01 00\n"
                     "httpallinterfaces=1\n"
                     "httporigins=http://a.it https://b.it\n"
                     "usebarcode=1\n"
                     "barcodeport=/dev/ttyACM0\n");
    // Both streams are searched, so the fragment may appear on neither standard output nor
    // standard error.
    EXPECT_EQ((r.out + r.err).find("ss word"), std::string::npos);
}

TEST(SettingsCli, configWithoutFilesShowsTheDefaultsAndAnEmptyPassword) {
    TempDataFolder home;
    // With no files, the defaults are shown; an empty password prints as (vuota), so an empty
    // password and a set one can be told apart without showing the value.
    const CliResult r = RunCli(home.Path(), {"config"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("pwdmodifiche=(vuota)\n"), std::string::npos);
    EXPECT_NE(r.out.find("httpport=80\n"), std::string::npos);
    EXPECT_NE(r.out.find("httpallinterfaces=0\n"), std::string::npos);
    EXPECT_NE(r.out.find("httporigins=\n"), std::string::npos);
    // Matching two lines together also fixes their order.
    EXPECT_NE(r.out.find("usebarcode=0\nbarcodeport=\n"), std::string::npos);
}

TEST(SettingsCli, backupThenRestoreBringsTheSettingsBack) {
    TempDataFolder home;
    const std::string data = home.At("data/Orvel/");
    MakeFolder(data);
    SaveConfig(SampleConfig(), data);
    // The list, the Profili folder and a profile file are added so that the backup must carry a
    // subfolder as well as the top-level files.
    WriteFile(data + "profiles.pcf", "0,Sala\r\n");
    ProfilesFolder(data);
    WriteFile(data + "Profili/Sala.pfx", "{COGNOME}\r\n");
    // This snapshot, taken before the backup, is what restore must bring back exactly.
    const auto before = Snapshot(data);
    const std::string file = home.At("copia.bkx");

    CliResult r = RunCli(home.Path(), {"backup", QString::fromStdString(file)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Backup eseguito\n");

    // Two existing files, one at the top and one in Profili, are changed after the backup, so
    // restore must overwrite files in both places.
    WriteFile(data + "tesserasanitaria.cf1", "cambiato\r\n");
    WriteFile(data + "Profili/Sala.pfx", "cambiato\r\n");
    r = RunCli(home.Path(), {"restore", QString::fromStdString(file)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Ripristino eseguito\n");
    EXPECT_EQ(Snapshot(data), before);
}

TEST(SettingsCli, restoreOfAFileThatIsNotABackupPrintsTheReasonAndFails) {
    TempDataFolder home;
    const std::string file = home.At("non.bkx");
    // Content that is not a backup makes restore exit with 1, print nothing on standard output,
    // and print the file path followed by the reason on standard error.
    WriteFile(file, "testo qualsiasi");
    const CliResult r = RunCli(home.Path(), {"restore", QString::fromStdString(file)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, file + " Non \xC3\xA8 un file di backup valido\n");
}

TEST(SettingsCli, aDataFolderThatIsAFileFailsInsteadOfShowingDefaultsOrAnEmptyBackup) {
    TempDataFolder home;
    // XDG_DATA_HOME/Orvel cannot be created under a plain file.
    WriteFile(home.At("data"), "non una cartella");
    const std::string file = home.At("copia.bkx");
    // config and backup must both fail in the same way, rather than print defaults or write a
    // backup.
    for (const QStringList& args : {QStringList{"config"}, QStringList{"backup", QString::fromStdString(file)}}) {
        const CliResult r = RunCli(home.Path(), args);
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_EQ(r.out, "") << args.join(' ').toStdString();
        EXPECT_NE(r.err.find("Cartella dei dati non utilizzabile: " + home.At("data/Orvel/")), std::string::npos)
            << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(file)) << "no backup holding only its header";
}

TEST(SettingsCli, backupWithoutAFileIsAUsageError) {
    TempDataFolder home;
    // Exit code 2 marks a wrong number of arguments: backup with no file, or restore with two.
    EXPECT_EQ(RunCli(home.Path(), {"backup"}).exitCode, 2);
    EXPECT_EQ(RunCli(home.Path(), {"restore", "a", "b"}).exitCode, 2);
}

TEST(SettingsCli, configNameEqualsValueChangesThoseSettingsAndKeepsTheOthers) {
    TempDataFolder home;
    const std::string data = home.At("data/Orvel/");
    MakeFolder(data);
    TTSCfg sample = SampleConfig();
    // Turned off because the tool refuses any change while the settings require a password.
    sample.requirepwd = false;
    WriteConfigFile(sample, ConfigFileName(data));
    TTSCfg cfg;
    DefaultConfig(cfg);
    // Reading the written file over the defaults gives the exact state the tool starts from, so
    // cfg can be edited into the expected result.
    ASSERT_TRUE(ReadConfigFile(cfg, ConfigFileName(data)));

    // timeinterread takes the largest unsigned 32-bit value, and filefolder is given in UTF-8 but
    // is expected back in single-byte form.
    const CliResult r = RunCli(home.Path(), {"config", "httpServer=0", "httpport=8080", "tcpip=10.0.0.7",
                                             "filefolder=/srv/Citt\xC3\xA0", "timeinterread=4294967295"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Each applied assignment is echoed in the order given, followed by the saved path and a note
    // that running programs read it when they next start.
    EXPECT_EQ(r.out, "httpServer=0\nhttpport=8080\ntcpip=10.0.0.7\nfilefolder=/srv/Citt\xC3\xA0\n"
                     "timeinterread=4294967295\n"
                     "Salvato in " +
                         ConfigFileName(data) + "; i programmi gi\xC3\xA0 avviati lo leggono al prossimo avvio\n");
    cfg.httpServer = false;
    cfg.httpport = 8080;
    cfg.tcpip = "10.0.0.7";
    cfg.filefolder = "/srv/Citt\xE0";
    cfg.timeinterread = 4294967295u;
    TTSCfg saved;
    DefaultConfig(saved);
    ASSERT_TRUE(ReadConfigFile(saved, ConfigFileName(data)));
    // Comparing the whole struct shows that every setting not named kept its value.
    EXPECT_EQ(saved, cfg);
    // Only the configuration file: no template file appears beside it.
    EXPECT_EQ(CountFiles(data), 1);
}

TEST(SettingsCli, configRefusesAValueThatDoesNotFitAndThenWritesNothingAtAll) {
    // Each case pairs a refused assignment with a fragment of the reason expected on standard
    // error.
    struct Case {
        const char* assignment;
        const char* why;
    };
    // The cases cover a flag that is not 0 or 1, port bounds and an empty port, text where a
    // number is needed, a negative unsigned value, a control character, the password, settings not
    // kept in the file, one that is always recomputed, and an unknown name.
    const Case cases[] = {
        {"httpServer=si", "httpServer: vuole 1 (attivo) o 0 (disattivo)"},
        {"httpServer=2", "httpServer: vuole 1 (attivo) o 0 (disattivo)"},
        {"httpport=65536", "httpport: vuole un numero di porta da 0 a 65535"},
        {"httpport=-1", "httpport: vuole un numero di porta da 0 a 65535"},
        {"httpport=", "httpport: vuole un numero di porta da 0 a 65535"},
        {"pausesec=dieci", "pausesec: vuole un numero intero"},
        {"timeinterread=-5", "timeinterread: vuole un numero da 0 a 4294967295"},
        {"tcpip=10.0.0.7\r", "tcpip: il valore deve stare su una riga, senza caratteri di controllo"},
        {"pwdmodifiche=segreta", "pwdmodifiche: la password si imposta dalla finestra del programma"},
        {"memotohttp={NOME}", "memotohttp: non \xC3\xA8 nel file delle impostazioni"},
        {"autostart=1", "autostart: non \xC3\xA8 nel file delle impostazioni"},
        {"ricalcolacheckid=0", "ricalcolacheckid: non si imposta: viene sempre ricalcolato"},
        {"porta=80", "porta: impostazione sconosciuta (varlisk3-cli config le elenca tutte)"},
    };
    TempDataFolder home;
    const std::string data = home.At("data/Orvel/");
    MakeFolder(data);
    TTSCfg sample = SampleConfig();
    sample.requirepwd = false;
    SaveConfig(sample, data);
    const auto before = Snapshot(data);
    for (const Case& c : cases) {
        // A good assignment beside the bad one is not written either.
        const CliResult r = RunCli(home.Path(), {"config", "httpport=8081", c.assignment});
        EXPECT_EQ(r.exitCode, 1) << c.assignment;
        EXPECT_EQ(r.out, "") << c.assignment;
        // Only a fragment is searched for, since standard error also carries the summary line
        // checked next.
        EXPECT_NE(r.err.find(c.why), std::string::npos) << c.assignment << ": " << r.err;
        EXPECT_NE(r.err.find("Nessuna impostazione modificata"), std::string::npos) << r.err;
        // The folder must match the first snapshot after every case, so no part of a refused run
        // was written.
        EXPECT_EQ(Snapshot(data), before) << c.assignment;
    }
}

TEST(SettingsCli, configLeavesPasswordProtectedSettingsToTheWindow) {
    TempDataFolder home;
    const std::string data = home.At("data/Orvel/");
    MakeFolder(data);
    SaveConfig(SampleConfig(), data); // requirepwd=1 with a password
    const auto before = Snapshot(data);
    const CliResult r = RunCli(home.Path(), {"config", "httpServer=1"});
    EXPECT_EQ(r.exitCode, 1);
    // Standard error holds exactly this one line and no reason for any single setting.
    EXPECT_EQ(r.err, "Le impostazioni sono protette da password: modificarle dalla finestra del programma\n");
    EXPECT_EQ(Snapshot(data), before);
}
