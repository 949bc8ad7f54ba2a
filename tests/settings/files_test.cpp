/*
 * Checks the file writers. AtomicWriteFile replaces a file so that a failed write leaves the old
 * content whole. TStagedFile splits that into preparing the content beside the target when
 * constructed and replacing the target on Commit. Tests count the folder's entries afterwards to
 * show that no prepared copy remains. This holds whether the write succeeds, fails midway, is
 * dropped uncommitted or cannot replace its target. Failures are std::runtime_error with a message
 * naming the file.
 */
#include "manager/Files.h"

#include "SettingsFixtures.h"
#include "support/TestSupport.h"

#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace varlisk;
using namespace varlisk::test;

namespace {
// Masks to permission and special bits, dropping the file type, so a mode such as 0640 compares
// directly.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}
} // namespace

TEST(AtomicWriteFile, replacesTheFileAndLeavesNoTemporaryFile) {
    TempDataFolder dir;
    const std::string path = dir.At("tcp.dfx");
    WriteFile(path, "vecchio\r\n");
    AtomicWriteFile(path, "nuovo\r\n");
    EXPECT_EQ(ReadFile(path), "nuovo\r\n");
    AtomicWriteFile(path, "");
    EXPECT_EQ(ReadFile(path), "");
    // No second entry is left beside the target.
    EXPECT_EQ(Snapshot(dir.Path()).size(), 1u);
}

TEST(AtomicWriteFile, keepsThePermissionsOfTheFileItReplacesUnlessToldOtherwise) {
    TempDataFolder dir;
    const std::string path = dir.At("file.dfx");
    WriteFile(path, "x");
    chmod(path.c_str(), 0640);
    // With no mode given, the replaced file's 0640 is kept; an explicit mode overrides it.
    AtomicWriteFile(path, "y");
    EXPECT_EQ(ModeOf(path), 0640u);
    AtomicWriteFile(path, "z", 0600);
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST(AtomicWriteFile, aWriteThatFailsMidwayLeavesTheOldFileWhole) {
    TempDataFolder dir;
    const std::string path = dir.At("tesserasanitaria.cf1");
    WriteFile(path, "vecchio contenuto\r\n");
    {
        // A 16-byte limit makes the 4096-byte write fail partway, as on a full disk.
        ScopedFileSizeLimit diskFull(16);
        EXPECT_THROW(AtomicWriteFile(path, std::string(4096, 'n')), std::runtime_error);
    }
    EXPECT_EQ(ReadFile(path), "vecchio contenuto\r\n");
    EXPECT_EQ(Snapshot(dir.Path()).size(), 1u);
}

TEST(AtomicWriteFile, anUnwritableFolderLeavesTheOldFileAndSaysWhich) {
    TempDataFolder dir;
    const std::string path = dir.At("profiles.pcf");
    WriteFile(path, "0,Sala\r\n");
    chmod(dir.Path().c_str(), 0555);
    // Permissions do not stop root, so the write runs in a child that has
    // given up root (exit 0: failed with a message naming the file).
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // When the child runs as root it switches to id 65534; if it cannot, exit code 3 makes the
        // parent's check fail.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(3);
        try {
            AtomicWriteFile(path, "0,Altro\r\n");
            _exit(1);
        } catch (const std::runtime_error& e) {
            _exit(std::string(e.what()).find("profiles.pcf") != std::string::npos ? 0 : 2);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    // Write access is given back before any assertion can return early, so the temporary folder
    // can still be removed.
    chmod(dir.Path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write succeeded, 2: the message lacks the file name";
    EXPECT_EQ(ReadFile(path), "0,Sala\r\n");
    EXPECT_EQ(Snapshot(dir.Path()).size(), 1u);
}

TEST(TStagedFile, changesNothingUntilCommittedAndCleansUpWhenDropped) {
    TempDataFolder dir;
    const std::string path = dir.At("http.dfx");
    WriteFile(path, "vecchio");
    {
        TStagedFile staged(path, "nuovo");
        EXPECT_EQ(ReadFile(path), "vecchio");
        // Two entries: the target and the prepared copy beside it.
        EXPECT_EQ(Snapshot(dir.Path()).size(), 2u); // the prepared content is on the disk
    }
    EXPECT_EQ(ReadFile(path), "vecchio");
    EXPECT_EQ(Snapshot(dir.Path()).size(), 1u);

    TStagedFile staged(path, "nuovo");
    staged.Commit();
    EXPECT_EQ(ReadFile(path), "nuovo");
    EXPECT_EQ(Snapshot(dir.Path()).size(), 1u);
}

TEST(TStagedFile, aCommitThatCannotReplaceKeepsWhatIsThere) {
    TempDataFolder dir;
    const std::string path = dir.At("udp.dfx");
    mkdir(path.c_str(), 0755);
    WriteFile(path + "/dentro", "x"); // a non-empty folder cannot be replaced by a file
    TStagedFile staged(path, "nuovo");
    EXPECT_THROW(staged.Commit(), std::runtime_error);
    EXPECT_EQ(ReadFile(path + "/dentro"), "x");
    // Only dentro remains, so the prepared copy is removed after the failed Commit.
    EXPECT_EQ(CountFiles(dir.Path()), 1);
}

TEST(TStagedFile, aFailureNamesTheFileAndTheReasonInItalian) {
    struct TCase {
        const char* situation;
        std::string target; // in a fresh folder, UTF-8
        std::string shown;  // as the message names it, Windows-1252
        std::function<void(const std::string& path)> write;
        int filesLeft;
    };
    // A second Commit finds the prepared copy already gone and reports the target as missing.
    const TCase cases[] = {
        {"the folder does not exist", "manca/Citt\xC3\xA0.dfx", "manca/Citt\xE0.dfx",
         [](const std::string& path) { AtomicWriteFile(path, "nuovo"); }, 0},
        {"the content was committed already", "Citt\xC3\xA0.dfx", "Citt\xE0.dfx",
         [](const std::string& path) {
             TStagedFile staged(path, "nuovo");
             staged.Commit();
             staged.Commit();
         },
         1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.situation);
        TempDataFolder dir;
        try {
            c.write(dir.At(c.target));
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            // The message shows the name in its single-byte form, while the disk path is UTF-8.
            EXPECT_EQ(std::string(e.what()),
                      "Impossibile scrivere il file " + dir.At(c.shown) + ": file o cartella inesistente");
        }
        EXPECT_EQ(CountFiles(dir.Path()), c.filesLeft);
    }
}
