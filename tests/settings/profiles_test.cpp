/*
 * Tests the profile store: a list file of hot key and name pairs, and one .pfx file of CRLF lines
 * per profile in a Profili subfolder of the data folder. Each test makes a TempDataFolder, calls
 * the functions under test, and reads the raw bytes back with ReadFile to pin down the form on
 * disk. Lookups, loads, renames and deletes all ignore case, so the tests change case between save
 * and load on purpose. Names holding a folder separator or a NUL are refused before any file is
 * touched.
 */
#include "manager/Profiles.h"

#include "manager/Files.h"

#include "SettingsFixtures.h"
#include "support/TestSupport.h"
#include "system/Log.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace varlisk;
using namespace varlisk::test;

namespace {
// Asks Qt directly rather than the code under test, so a folder that ProfilesFolder made is
// checked by other means.
bool FolderExists(const std::string& path) {
    return QDir(QString::fromStdString(path)).exists();
}
} // namespace

TEST(ProfileList, readsHotKeyAndNameSplitAtTheFirstComma) {
    // Traced from the input: an empty key gives 0, a line with no comma is dropped, a key that is
    // not a number gives 0, an empty line is dropped, "7," gives an empty name, a negative key is
    // kept, and only the first comma splits.
    const TProfileList expected = {
        {"Reception", 0}, {"Sala, piano 1", 12}, {"Nessun tasto", 0}, {"", 7}, {"Citt\xE0", -3},
    };
    // The last line has no CRLF and is still read.
    EXPECT_EQ(ParseProfileList(",Reception\r\n"
                               "12,Sala, piano 1\r\n"
                               "senza virgola\r\n"
                               "x,Nessun tasto\r\n"
                               "\r\n"
                               "7,\r\n"
                               "-3,Citt\xE0"),
              expected);
}

TEST(ProfileList, roundTripsByteForByteThroughTheDisk) {
    TempDataFolder dir;
    // The file ends with CRLF after its last entry, as SaveProfiles writes it, so the saved bytes
    // can equal the loaded ones.
    const std::string file = "0,Reception\r\n"
                             "12,Sala, piano 1\r\n"
                             "589,Citt\xE0\r\n";
    WriteFile(ProfilesFileName(dir.Path()), file);
    // Loading must replace this entry rather than append to it: the result has three entries, not
    // four.
    TProfileList profiles = {{"vecchio", 1}};
    LoadProfiles(dir.Path(), profiles);
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[1], (TProfileEntry{"Sala, piano 1", 12}));
    SaveProfiles(dir.Path(), profiles);
    EXPECT_EQ(ReadFile(ProfilesFileName(dir.Path())), file);

    // Saving an empty list reads back as no bytes at all, with no lone CRLF.
    SaveProfiles(dir.Path(), {});
    EXPECT_EQ(ReadFile(ProfilesFileName(dir.Path())), "");
}

TEST(ProfileList, withAByteOrderMarkIsReadInThatEncodingAndMissingGivesAnEmptyList) {
    TempDataFolder dir;
    TProfileList profiles = {{"vecchio", 1}};
    // A missing list file clears the list instead of keeping the old entry.
    LoadProfiles(dir.Path(), profiles);
    EXPECT_TRUE(profiles.empty());

    // After the mark, the multi-byte name is turned into the single-byte form that the expected
    // entry holds.
    WriteFile(ProfilesFileName(dir.Path()), "\xEF\xBB\xBF"
                                            "3,Per\xC3\xB9\r\n");
    LoadProfiles(dir.Path(), profiles);
    EXPECT_EQ(profiles, (TProfileList{{"Per\xF9", 3}}));
}

TEST(ProfileList, findsNamesIgnoringCaseAccentedLettersIncluded) {
    const TProfileList profiles = {{"Sala", 0}, {"Citt\xE0", 0}};
    // Case is ignored over the whole name, and accented capitals match too; a prefix alone gives
    // -1, meaning not found.
    EXPECT_EQ(IndexOfProfile(profiles, "SALA"), 0);
    EXPECT_EQ(IndexOfProfile(profiles, "CITT\xC0"), 1);
    EXPECT_EQ(IndexOfProfile(profiles, "Sal"), -1);
}

TEST(ProfilesFolder, isCreatedWithItsParentsWhenAskedFor) {
    TempDataFolder dir;
    // None of these folders exist yet, so ProfilesFolder must create the parents as well as
    // Profili; it returns the subfolder with a trailing slash.
    const std::string data = dir.At("nuova/cartella/");
    EXPECT_EQ(ProfilesFolder(data), data + "Profili/");
    EXPECT_TRUE(FolderExists(data + "Profili"));
}

TEST(ProfileFile, savedLinesAreWrittenWithCrLfAndLoadedBack) {
    TempDataFolder dir;
    // The single-byte profile name is stored under a UTF-8 file name; the empty middle line keeps
    // its own CRLF, and the last line ends with one too.
    SaveProfileData(dir.Path(), "Citt\xE0", {"{COGNOME}{TAB}", "", "{NOME}{ENTER}"});
    EXPECT_EQ(ReadFile(dir.At("Profili/Citt\xC3\xA0.pfx")), "{COGNOME}{TAB}\r\n\r\n{NOME}{ENTER}\r\n");
    TLines data = {"testo dell'editor"};
    // A successful load replaces all of the editor text.
    EXPECT_TRUE(LoadProfilo(dir.Path(), "Citt\xE0", data));
    EXPECT_EQ(data, (TLines{"{COGNOME}{TAB}", "", "{NOME}{ENTER}"}));
}

TEST(ProfileFile, aProfileWithoutFileLeavesTheEditorText) {
    TempDataFolder dir;
    TLines data = {"testo dell'editor"};
    // false means there is no file, and the caller's lines are left as they were.
    EXPECT_FALSE(LoadProfilo(dir.Path(), "Nuovo", data));
    EXPECT_EQ(data, TLines{"testo dell'editor"});
}

TEST(ProfileFile, writtenByAnotherEditorWithAByteOrderMarkIsReadInThatEncoding) {
    TempDataFolder dir;
    ProfilesFolder(dir.Path());
    // The explicit length of 10 keeps the NUL bytes that the string literal alone would stop at.
    WriteFile(dir.At("Profili/Sala.pfx"), std::string("\xFF\xFE"
                                                      "\xE0\0\r\0\n\0x\0",
                                                      10));
    TLines data;
    ASSERT_TRUE(LoadProfilo(dir.Path(), "Sala", data));
    EXPECT_EQ(data, (TLines{"\xE0", "x"}));
}

TEST(ProfileFile, isFoundIgnoringCaseLikeTheProfileList) {
    TempDataFolder dir;
    ProfilesFolder(dir.Path());
    WriteFile(dir.At("Profili/sala citt\xC3\xA0.pfx"), "vecchio\r\n");
    TLines data;
    ASSERT_TRUE(LoadProfilo(dir.Path(), "SALA CITT\xC0", data));
    EXPECT_EQ(data, TLines{"vecchio"});

    // Saving with a different case must overwrite the existing lower-case file rather than add a
    // second one, so exactly one file remains.
    SaveProfileData(dir.Path(), "Sala Citt\xE0", {"nuovo"});
    EXPECT_EQ(ReadFile(dir.At("Profili/sala citt\xC3\xA0.pfx")), "nuovo\r\n");
    EXPECT_EQ(CountFiles(dir.Path()), 1);
}

TEST(ProfileFile, deleteAndRenameTouchOnlyTheFileAndIgnoreAMissingOne) {
    TempDataFolder dir;
    // With no file, neither call throws and neither call creates anything.
    DeleteProfileData(dir.Path(), "Nessuno");
    RenameProfileData(dir.Path(), "Nessuno", "Altro");
    EXPECT_EQ(CountFiles(dir.Path()), 0);

    SaveProfileData(dir.Path(), "Sala", {"testo"});
    RenameProfileData(dir.Path(), "Sala", "Sala, piano 2");
    EXPECT_FALSE(FileExists(dir.At("Profili/Sala.pfx")));
    EXPECT_EQ(ReadFile(dir.At("Profili/Sala, piano 2.pfx")), "testo\r\n");
    // The delete matches the name whatever its case, and deleting a profile's data never writes
    // the list file.
    DeleteProfileData(dir.Path(), "sala, PIANO 2");
    EXPECT_EQ(CountFiles(dir.Path()), 0);
    EXPECT_FALSE(FileExists(ProfilesFileName(dir.Path())));
}

TEST(ProfileFile, renameNeverOverwritesAnotherProfilesFile) {
    TempDataFolder dir;
    SaveProfileData(dir.Path(), "Sala", {"sala"});
    SaveProfileData(dir.Path(), "banco", {"banco"});
    // A target that already names another profile's file, ignoring case, throws and leaves both
    // files untouched.
    EXPECT_ANY_THROW(RenameProfileData(dir.Path(), "Sala", "BANCO"));
    EXPECT_EQ(ReadFile(dir.At("Profili/banco.pfx")), "banco\r\n");
    EXPECT_EQ(ReadFile(dir.At("Profili/Sala.pfx")), "sala\r\n");
    RenameProfileData(dir.Path(), "Sala", "SALA"); // only the case changes: the same profile
    EXPECT_EQ(ReadFile(dir.At("Profili/SALA.pfx")), "sala\r\n");
    // The old spelling must be gone, because a case-sensitive file system could otherwise hold
    // both files.
    EXPECT_FALSE(FileExists(dir.At("Profili/Sala.pfx")));
}

TEST(ProfileFile, aNameWithAFolderSeparatorIsRefusedAndWritesNothing) {
    TempDataFolder dir;
    // Both separators are refused; the NUL case needs the explicit length 3 to keep its byte.
    for (const std::string& name : std::vector<std::string>{"../fuori", "a/b", "..\\fuori", std::string("a\0b", 3)}) {
        EXPECT_FALSE(IsValidProfileName(name));
        // Saving throws EDontLogException, while loading only returns false and leaves the lines
        // alone.
        EXPECT_THROW(SaveProfileData(dir.Path(), name, {"x"}), EDontLogException);
        TLines data = {"editor"};
        EXPECT_FALSE(LoadProfilo(dir.Path(), name, data));
        EXPECT_EQ(data, TLines{"editor"});
    }
    // A bare ".." holds no separator and is accepted.
    EXPECT_TRUE(IsValidProfileName(".."));
    EXPECT_EQ(CountFiles(dir.Path()), 0);
}

TEST(SaveProfile, addsOrUpdatesTheListEntryAndWritesFileAndList) {
    TempDataFolder dir;
    TProfileList profiles = {{"Sala", 5}};

    // A hot key of -1 on a new profile is stored as 0.
    SaveProfile(dir.Path(), profiles, "Nuovo", -1, {"a"});
    SaveProfile(dir.Path(), profiles, "Altro", 9, {"b"});
    // For an existing profile, -1 keeps its key of 5 and the stored spelling of its name.
    SaveProfile(dir.Path(), profiles, "SALA", -1, {"c"}); // same profile: hot key kept
    EXPECT_EQ(profiles, (TProfileList{{"Sala", 5}, {"Nuovo", 0}, {"Altro", 9}}));
    // An explicit 0 replaces the key 9, and the entry keeps its stored spelling.
    SaveProfile(dir.Path(), profiles, "altro", 0, {"d"}); // hot key replaced
    EXPECT_EQ(profiles, (TProfileList{{"Sala", 5}, {"Nuovo", 0}, {"Altro", 0}}));

    // Each SaveProfile writes the list, so its last state is on disk in the order the entries were
    // added.
    EXPECT_EQ(ReadFile(ProfilesFileName(dir.Path())), "5,Sala\r\n0,Nuovo\r\n0,Altro\r\n");
    EXPECT_EQ(ReadFile(dir.At("Profili/Nuovo.pfx")), "a\r\n");
    EXPECT_EQ(ReadFile(dir.At("Profili/Altro.pfx")), "d\r\n");
    TLines data;
    ASSERT_TRUE(LoadProfilo(dir.Path(), "Sala", data));
    EXPECT_EQ(data, TLines{"c"});
}
