/*
 * Checks the settings backup, where BackupConfig packs the configuration file, the tcp, http and
 * file templates, profiles.pcf and the listed profiles' .pfx files into one file, and
 * RestoreConfig unpacks it into a data folder. The backup is a header followed by entries, each
 * made of S, a stored name with backslash separators, E, the content and E again. Restore tests
 * compare Snapshot before and after to show that a refused backup leaves every file unchanged. A
 * refused backup is one that is damaged, names a path outside the data folder or is cut short by a
 * full disk. A single file that cannot be replaced is reported while the rest are still written.
 */
#include "manager/Backup.h"

#include "SettingsFixtures.h"
#include "manager/Files.h"
#include "support/TestSupport.h"
#include "system/Log.h"

#include <QDir>
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace varlisk;
using namespace varlisk::test;

namespace {

// A restore expects this right after the header and after every entry's closing E; anything else
// there is refused, as the damaged cases show.
const std::string S = "\x02*\x02*"; // entry start
// Closes both the stored name and the content, so each entry holds it twice, and a content that
// contains it is cut at that point.
const std::string E = "\x03#\x03#"; // name and content end

// A data folder as a user has it after a while.
void FillDataFolder(const TempDataFolder& dir) {
    WriteFile(dir.At("tesserasanitaria.cf1"), "Sala\r\n1\r\n");
    WriteFile(dir.At("tcp.dfx"), "{COGNOME}{13}{10}\r\n");
    // Written so the tests can show that the backup never carries udp.dfx.
    WriteFile(dir.At("udp.dfx"), "udp\r\n");
    WriteFile(dir.At("file.dfx"), "{NOME}\r\n");
    WriteFile(dir.At("http.dfx"), "{CODFISCALE}\r\n");
    // Lists the same three profiles as kProfiles; "Senza file" has no .pfx, so the backup must
    // skip it without failing.
    WriteFile(dir.At("profiles.pcf"), "3,Sala\r\n0,Citt\xE0\r\n0,Senza file\r\n");
    ProfilesFolder(dir.Path());
    WriteFile(dir.At("Profili/Sala.pfx"), "{COGNOME}{ENTER}\r\n");
    WriteFile(dir.At("Profili/Citt\xC3\xA0.pfx"), "{NOME}\r\n");
    // On disk but not in kProfiles, so the backup leaves it out.
    WriteFile(dir.At("Profili/Non in lista.pfx"), "x\r\n");
}

// The list given to BackupConfig: it decides which .pfx files go in and in what order, not the
// contents of the Profili folder.
const TProfileList kProfiles = {{"Sala", 3}, {"Citt\xE0", 0}, {"Senza file", 0}};

// Byte-exact result for FillDataFolder with kProfiles: header, configuration, tcp, http and file
// templates, profiles.pcf, then the listed profiles. udp.dfx and the unlisted profile are absent,
// and stored names use backslashes and the single-byte form of the profile name.
const std::string kExpectedBackup = "*tsbkp*" +                                                               //
                                    S + "tesserasanitaria.cf1" + E + "Sala\r\n1\r\n" + E +                    //
                                    S + "tcp.dfx" + E + "{COGNOME}{13}{10}\r\n" + E +                         //
                                    S + "http.dfx" + E + "{CODFISCALE}\r\n" + E +                             //
                                    S + "file.dfx" + E + "{NOME}\r\n" + E +                                   //
                                    S + "profiles.pcf" + E + "3,Sala\r\n0,Citt\xE0\r\n0,Senza file\r\n" + E + //
                                    S + "Profili\\Sala.pfx" + E + "{COGNOME}{ENTER}\r\n" + E +                //
                                    S + "Profili\\Citt\xE0.pfx" + E + "{NOME}\r\n" + E;

// Returns the text of whatever action throws, with a prefix when it is not an EDontLogException,
// or "(no error)", so a test can check both the message and the exception's type.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const EDontLogException& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("(not EDontLogException) ") + e.what();
    }
    return "(no error)";
}

} // namespace

TEST(BackupConfig, writesHeaderAndEntriesInTheirOrderWithoutUdpAndUnlistedProfiles) {
    TempDataFolder dir, out;
    FillDataFolder(dir);
    BackupConfig(dir.Path(), kProfiles, out.At("impostazioni.bkx"));
    EXPECT_EQ(ReadFile(out.At("impostazioni.bkx")), kExpectedBackup);
}

// With an empty profile list and no templates on disk, the backup holds only the configuration
// entry: missing templates are skipped, not stored empty.
TEST(BackupConfig, withOnlyAConfigurationFileHoldsOnlyItsEntry) {
    TempDataFolder dir, out;
    WriteFile(dir.At("tesserasanitaria.cf1"), "\r\n");
    BackupConfig(dir.Path(), {}, out.At("b.bkx"));
    EXPECT_EQ(ReadFile(out.At("b.bkx")), "*tsbkp*" + S + "tesserasanitaria.cf1" + E + "\r\n" + E);
}

TEST(RestoreConfig, bringsBackEveryStoredFileByteForByteAndLeavesUdpAlone) {
    TempDataFolder dir, out;
    FillDataFolder(dir);
    // Taken before the backup, so the restored folder can be compared with the folder as it was.
    const auto before = Snapshot(dir.Path());
    BackupConfig(dir.Path(), kProfiles, out.At("b.bkx"));

    // The user changes everything afterwards.
    for (const char* f : {"tesserasanitaria.cf1", "tcp.dfx", "http.dfx", "file.dfx", "profiles.pcf", "Profili/Sala.pfx",
                          "Profili/Citt\xC3\xA0.pfx"})
        WriteFile(dir.At(f), "cambiato");
    WriteFile(dir.At("udp.dfx"), "udp cambiato");

    // An empty result means no file was reported as not replaced.
    EXPECT_TRUE(RestoreConfig(dir.Path(), out.At("b.bkx")).empty());
    auto expected = before;
    // udp.dfx is not in the backup, so its later change must survive the restore.
    expected["udp.dfx"] = "udp cambiato";
    EXPECT_EQ(Snapshot(dir.Path()), expected);

    // A second restore gives the same files.
    EXPECT_TRUE(RestoreConfig(dir.Path(), out.At("b.bkx")).empty());
    EXPECT_EQ(Snapshot(dir.Path()), expected);
}

TEST(RestoreConfig, createsAMissingProfiliFolderOnANewComputer) {
    TempDataFolder dir, fresh, out;
    FillDataFolder(dir);
    BackupConfig(dir.Path(), kProfiles, out.At("b.bkx"));
    // fresh has no Profili folder, so the restore must create it for the .pfx entries.
    ASSERT_TRUE(RestoreConfig(fresh.Path(), out.At("b.bkx")).empty());
    EXPECT_EQ(ReadFile(fresh.At("Profili/Citt\xC3\xA0.pfx")), "{NOME}\r\n");
    EXPECT_EQ(ReadFile(fresh.At("tesserasanitaria.cf1")), "Sala\r\n1\r\n");
}

TEST(RestoreConfig, aStoredNameInAnUnknownFolderFailsAndChangesNoFile) {
    TempDataFolder dir, out;
    WriteFile(dir.At("tesserasanitaria.cf1"), "vecchio\r\n");
    // The valid entry comes before the bad name, so every name must be checked before any file is
    // written.
    WriteFile(out.At("b.bkx"),
              "*tsbkp*" + S + "tesserasanitaria.cf1" + E + "nuovo" + E + S + "Altro\\x.txt" + E + "b" + E);
    EXPECT_ANY_THROW(RestoreConfig(dir.Path(), out.At("b.bkx")));
    EXPECT_EQ(ReadFile(dir.At("tesserasanitaria.cf1")), "vecchio\r\n");
    // Not even the unknown folder may be created.
    EXPECT_FALSE(FileExists(dir.At("Altro")));
}

TEST(RestoreConfig, acceptsTheHeaderInAnyCaseAndAStoredEmptyFile) {
    TempDataFolder dir, out;
    // The header is in mixed case, and E directly after E stores an empty tcp.dfx.
    WriteFile(out.At("b.bkx"), "*TsBkP*" + S + "tcp.dfx" + E + E);
    WriteFile(dir.At("tcp.dfx"), "vecchio");
    EXPECT_TRUE(RestoreConfig(dir.Path(), out.At("b.bkx")).empty());
    EXPECT_EQ(ReadFile(dir.At("tcp.dfx")), "");
}

// One damaged backup and the exact message RestoreConfig must throw for it.
struct DamagedCase {
    std::string bytes;
    std::string message; // "<file>" stands for the backup's path
};

TEST(RestoreConfig, aDamagedBackupFailsWithItsMessageAndChangesNoFile) {
    const std::string good = S + "tcp.dfx" + E + "nuovo tcp" + E;
    // The cases follow a fixed mapping. A missing or misspelled header gives "not valid". A header
    // with nothing after it, or with anything but S there, gives "no data". Input ending inside an
    // entry gives "incomplete". Anything other than a full S where the next entry should start
    // gives "wrong", even the first three bytes of S.
    const DamagedCase cases[] = {
        {"", "<file> Non \xE8 un file di backup valido"},
        {"*tsbk", "<file> Non \xE8 un file di backup valido"},
        {"tsbkp*" + good, "<file> Non \xE8 un file di backup valido"},
        {"*TSBKP*", "<file> Non contiene dati"},
        {"*tsbkp*tesserasanitaria.cf1" + E, "<file> Non contiene dati"},
        // Cut in the middle of a content, of a name, right after the start.
        {"*tsbkp*" + good + S + "http.dfx" + E + "nuovo ht", "Contenuto backup incompleto"},
        {"*tsbkp*" + good + S + "http.d", "Contenuto backup incompleto"},
        {"*tsbkp*" + good + S, "Contenuto backup incompleto"},
        // Anything but a new entry after one.
        {"*tsbkp*" + good + "x", "Contenuto backup errato"},
        {"*tsbkp*" + good + "\x02*\x02", "Contenuto backup errato"},
        // A content holding the end marker is cut there; the rest is garbled.
        {"*tsbkp*" + S + "http.dfx" + E + "prima" + E + "dopo" + E, "Contenuto backup errato"},
    };
    for (const auto& c : cases) {
        TempDataFolder dir, out;
        FillDataFolder(dir);
        const auto before = Snapshot(dir.Path());
        const std::string file = out.At("danneggiato.bkx");
        WriteFile(file, c.bytes);
        std::string expected = c.message;
        if (expected.rfind("<file>", 0) == 0)
            expected.replace(0, 6, file);
        EXPECT_EQ(MessageOf([&] { RestoreConfig(dir.Path(), file); }), expected) << testing::PrintToString(c.bytes);
        // Every case must leave the filled folder exactly as it was.
        EXPECT_EQ(Snapshot(dir.Path()), before) << testing::PrintToString(c.bytes);
    }
}

TEST(RestoreConfig, aStoredNameLeadingOutsideTheDataFolderFailsBeforeAnythingIsWritten) {
    // Each name below is refused, although a valid tcp.dfx entry comes first. They include parent
    // steps, absolute paths with either separator, drive letters, a bare folder, an empty name and
    // a name with a zero byte. That last name needs its explicit length of 8.
    const std::string hostile[] = {
        "..\\fuori.txt",
        "Profili\\..\\..\\fuori.pfx",
        "\\etc\\passwd",
        "/tmp/fuori",
        "C:\\Windows\\x.ini",
        "c:fuori",
        "Profili\\",
        "Profili\\.",
        "",
        "a/../../b",
        "..",
        std::string("tcp\0.dfx", 8),
    };
    for (const auto& name : hostile) {
        TempDataFolder root;
        // The data folder sits one level below root, so a name that escapes it by one step would
        // still land where Snapshot of root sees it.
        const std::string data = root.At("dati/");
        QDir().mkpath(QString::fromStdString(data));
        const std::string file = root.At("ostile.bkx");
        // A valid entry first: it must not be written either.
        WriteFile(file, "*tsbkp*" + S + "tcp.dfx" + E + "nuovo" + E + S + name + E + "contenuto" + E);
        const auto before = Snapshot(root.Path());
        const std::string message = MessageOf([&] { RestoreConfig(data, file); });
        std::string shown = name;
        // The message shows a zero byte as '?', so the expected text is built the same way.
        std::replace(shown.begin(), shown.end(), '\0', '?');
        EXPECT_EQ(message, file + " contiene un nome di file non ammesso, fuori dalla cartella dei dati: " + shown)
            << testing::PrintToString(name);
        EXPECT_EQ(Snapshot(root.Path()), before) << testing::PrintToString(name);
    }
}

// A colon, a run of dots inside a name and a name starting with two dots are allowed in Profili,
// and both separators are accepted. Only names that leave the folder are refused.
TEST(RestoreConfig, storedNamesAreNotRefusedForLookingOdd) {
    TempDataFolder dir, out;
    WriteFile(out.At("b.bkx"),
              "*tsbkp*" + S + "Profili\\Sala: 1 ..pfx" + E + "a" + E + S + "Profili/..x.pfx" + E + "b" + E);
    EXPECT_TRUE(RestoreConfig(dir.Path(), out.At("b.bkx")).empty());
    EXPECT_EQ(ReadFile(dir.At("Profili/Sala: 1 ..pfx")), "a");
    EXPECT_EQ(ReadFile(dir.At("Profili/..x.pfx")), "b");
}

TEST(RestoreConfig, aFileThatCannotBeReplacedIsReportedKeptAndTheOthersStillRestored) {
    TempDataFolder dir, out;
    WriteFile(out.At("b.bkx"), "*tsbkp*" + S + "tcp.dfx" + E + "nuovo tcp" + E + S + "http.dfx" + E + "nuovo http" + E);
    // A non-empty folder named tcp.dfx cannot be replaced by a file, so only that entry fails
    // while http.dfx is still written.
    mkdir(dir.At("tcp.dfx").c_str(), 0755);
    WriteFile(dir.At("tcp.dfx/dentro"), "x"); // something that is not a settings file is in the way
    const auto errors = RestoreConfig(dir.Path(), out.At("b.bkx"));
    // This failure is returned in the list rather than thrown, and it names the stored name.
    EXPECT_EQ(errors, std::vector<std::string>{"Errore in sovrascrittura file tcp.dfx"});
    EXPECT_EQ(ReadFile(dir.At("tcp.dfx/dentro")), "x");
    EXPECT_EQ(ReadFile(dir.At("http.dfx")), "nuovo http");
    // Only dentro and http.dfx remain, so the copy prepared for tcp.dfx must have been removed.
    EXPECT_EQ(CountFiles(dir.Path()), 2); // no temporary file left
}

TEST(RestoreConfig, aDiskThatFillsUpWhilePreparingChangesNoFile) {
    TempDataFolder dir, out;
    FillDataFolder(dir);
    const auto before = Snapshot(dir.Path());
    WriteFile(out.At("b.bkx"),
              "*tsbkp*" + S + "tcp.dfx" + E + "piccolo" + E + S + "http.dfx" + E + std::string(8192, 'h') + E);
    {
        // A 4096-byte limit lets the 7-byte tcp.dfx content be prepared but not the 8192-byte
        // http.dfx one. A failure after one file is already prepared must still change nothing.
        ScopedFileSizeLimit diskFull(4096);
        EXPECT_THROW(RestoreConfig(dir.Path(), out.At("b.bkx")), std::runtime_error);
    }
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

TEST(RestoreConfig, aMissingBackupFileIsReported) {
    TempDataFolder dir;
    EXPECT_THROW(RestoreConfig(dir.Path(), dir.At("nessuno.bkx")), std::runtime_error);
    // Nothing is created in the data folder when the backup cannot be opened.
    EXPECT_EQ(CountFiles(dir.Path()), 0);
}

TEST(ParseBackup, readsBackWhatFormatBackupEntryWrites) {
    const std::vector<TBackupEntry> entries = {
        {"tesserasanitaria.cf1", "a\r\nb\r\n"}, {"Profili\\Citt\xE0.pfx", ""}, {"tcp.dfx", "\x02*\x02 quasi"}};
    std::string bytes = "*tsbkp*";
    for (const auto& e : entries)
        bytes += FormatBackupEntry(e);
    EXPECT_EQ(ParseBackup(bytes, "x.bkx"), entries);
    // Backslashes become slashes, and the single-byte name turns into the UTF-8 name used on disk.
    EXPECT_EQ(StoredNameToRelativePath("Profili\\Citt\xE0.pfx"), "Profili/Citt\xC3\xA0.pfx");
}
