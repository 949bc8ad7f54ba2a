/*
 * Tests TThreadTSFileSaveClient, which writes a delivery's data to a target file, replacing or
 * appending, either run directly through Execute or started through TOutputWorkers. Each FileSave
 * test works in a fresh temporary folder with a program log created in SetUp and drained at once,
 * so TakeLogLines returns only what the delivery logged. The checks compare file contents, the
 * whole folder tree (so a leftover temporary file shows), permission bits and the exact log lines.
 * FullDisk mounts a small tmpfs to make writes fail, and root-only cases check that files, folders
 * and links controlled by another user are refused.
 */
#include "outputs/FileSave.h"
#include "outputs/OutputWorkers.h"

#include "NetTestSupport.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace varlisk;
using namespace varlisk::test;
namespace fs = std::filesystem;

namespace {

class FileSave : public ::testing::Test {
protected:
    // The log is drained right after creation so that tests expecting exactly one line count only
    // lines from the delivery.
    void SetUp() override {
        ASSERT_TRUE(fDir.isValid());
        fRoot = fDir.path().toStdString();
        CreateProgramLog();
        TakeLogLines();
    }
    void TearDown() override { DestroyProgramLog(); }

    std::string Path(const std::string& relative) const { return fRoot + "/" + relative; }

    // Every entry under the folder, relative to it.
    std::set<std::string> Tree() const {
        std::set<std::string> names;
        // Recursive, so a folder and each entry inside it both appear, as "ro" and "ro/card.txt".
        for (const auto& e : fs::recursive_directory_iterator(fRoot))
            names.insert(fs::relative(e.path(), fRoot).string());
        return names;
    }

    QTemporaryDir fDir;
    std::string fRoot;
};

// The random part (here "Zq7") goes before the last extension only: "/out/card.tar.gz" becomes
// "/out/card.tar.Zq7.ovx", a dot in a folder name is ignored, and a target already ending in ovx
// in any letter case gets ov1 so the two names never match.
TEST(FileSaveNames, temporaryFileTakesTheOvxExtensionUnlessTheTargetHasIt) {
    const struct {
        const char* target;
        const char* temp;
    } cases[] = {
        {"/out/card.txt", "/out/card.Zq7.ovx"},     {"/out/card", "/out/card.Zq7.ovx"},
        {"/out/card.OVX", "/out/card.Zq7.ov1"},     {"/out/card.ovx", "/out/card.Zq7.ov1"},
        {"/out/card.Ovx", "/out/card.Zq7.ov1"},     {"/out/card.tar.gz", "/out/card.tar.Zq7.ovx"},
        {"/out.d/card.csv", "/out.d/card.Zq7.ovx"}, {"card.txt", "card.Zq7.ovx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TThreadTSFileSaveClient::TemporaryFileName(c.target, "Zq7"), c.temp) << c.target;
}

// All cases share one folder, so the tree check after the loop proves that no temporary file
// survived any of them; "longer.txt" shows that replacing with shorter data leaves no tail of the
// old content.
TEST_F(FileSave, deliveriesReplaceOrAppendAsAskedAndLeaveNoTemporaryFile) {
    const struct {
        const char* name;
        const char* before; // nullptr: the file does not exist
        bool append;
        const char* data;
        const char* after;
    } cases[] = {
        {"new.txt", nullptr, false, "uno\r\n", "uno\r\n"},
        {"longer.txt", "vecchio contenuto lungo", false, "nuovo", "nuovo"},
        {"add.txt", "prima;", true, "dopo", "prima;dopo"},
        {"addnew.txt", nullptr, true, "solo", "solo"},
        {"CARD.OVX", "x", false, "dati ovx", "dati ovx"},
        {"appendovx.ovx", "a", true, "b", "ab"},
    };
    for (const auto& c : cases) {
        if (c.before)
            WriteFile(Path(c.name), c.before);
        TThreadTSFileSaveClient(Path(c.name), c.data, c.append).Execute();
        EXPECT_EQ(ReadFile(Path(c.name)), c.after) << c.name;
    }
    std::set<std::string> expected;
    for (const auto& c : cases)
        expected.insert(c.name);
    EXPECT_EQ(Tree(), expected);
    EXPECT_TRUE(TakeLogLines().empty());
}

TEST_F(FileSave, bytesAreWrittenAsTheyAre) {
    std::string data;
    for (int i = 0; i < 256; ++i)
        data += static_cast<char>(i);
    // Every byte value 0 to 255 must come back unchanged, CR, LF and zero included.
    TThreadTSFileSaveClient(Path("bytes.txt"), data, false).Execute();
    EXPECT_EQ(ReadFile(Path("bytes.txt")), data);
}

TEST_F(FileSave, missingFoldersAreCreatedWithTheirParentsAndWindows1252NamesBecomeUtf8) {
    // Both missing parent folders are made, and the non-ASCII byte in the requested folder name is
    // read back as a two-byte sequence.
    TThreadTSFileSaveClient(Path("a/b/Citt\xE0/card.txt"), "dati", false).Execute();
    EXPECT_EQ(ReadFile(Path("a/b/Citt\xC3\xA0/card.txt")), "dati");
    EXPECT_TRUE(TakeLogLines().empty());
}

TEST_F(FileSave, emptyDataTouchesNothing) {
    // Run before old.txt exists, so the final tree shows this call created neither the file nor
    // its folder; the second call shows an existing file is not truncated either.
    TThreadTSFileSaveClient(Path("nuova/card.txt"), "", false).Execute();
    WriteFile(Path("old.txt"), "resta");
    TThreadTSFileSaveClient(Path("old.txt"), "", false).Execute();
    EXPECT_EQ(Tree(), std::set<std::string>{"old.txt"});
    EXPECT_EQ(ReadFile(Path("old.txt")), "resta");
}

TEST_F(FileSave, folderThatCannotBeMadeGivesOneLineAndTouchesNothingElse) {
    // A plain file where a folder of the path should be: no user, root included, can create it.
    WriteFile(Path("blocker"), "un file");
    WriteFile(Path("other.txt"), "altro");
    const auto before = Tree();
    // Goes through TOutputWorkers; WaitForWorkers is true when the work ended within 15000 ms.
    TOutputWorkers workers;
    workers.Start(TOutputKind::File, {.target = Path("blocker/sub/card.txt"), .text = "dati", .append = false});
    ASSERT_TRUE(workers.WaitForWorkers(15000));

    const auto lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    // The message names the first folder that could not be made, not the file.
    EXPECT_NE(lines[0].find(" FILE SAVE ERROR: impossibile creare la cartella " + Path("blocker/sub")),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(Tree(), before);
    EXPECT_EQ(ReadFile(Path("blocker")), "un file");
}

// Folder permissions do not bind root: when the tests run as root the body
// runs in a child process that has become an ordinary user.
bool RunUnprivileged(const std::string& root, const std::function<bool()>& body) {
    // Without root the body runs in this process, where folder permissions already apply.
    if (::geteuid() != 0)
        return body();
    // Handing the tree to uid 65534 lets the child, once it is that user, reach the files the
    // parent made while their mode bits still bind it.
    const uid_t nobody = 65534;
    [[maybe_unused]] int rc = ::chown(root.c_str(), nobody, nobody);
    for (const auto& e : fs::recursive_directory_iterator(root))
        rc = ::lchown(e.path().c_str(), nobody, nobody);
    // The group is dropped before the user, since a process that is no longer root cannot change
    // its group; _exit keeps the child from running the parent's exit handlers, exit 2 marks a
    // failed drop and the parent returns true only for exit 0.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(2);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(FileSave, readOnlyFolderGivesOneLineAndTouchesNothing) {
    // With the folder at 0555 even its owner cannot add an entry, so the temporary file cannot be
    // created and the old file stays.
    fs::create_directory(Path("ro"));
    WriteFile(Path("ro/card.txt"), "vecchio");
    ::chmod(Path("ro").c_str(), 0555);
    const std::string expected =
        "FILE SAVE ERROR: impossibile creare un file temporaneo nella cartella " + Path("ro") + ": permesso negato";
    const bool asExpected = RunUnprivileged(fRoot, [&] {
        TThreadTSFileSaveClient(Path("ro/card.txt"), "nuovo", false).Execute();
        const auto lines = TakeLogLines();
        const bool ok = lines.size() == 1 && lines[0].find(expected) != std::string::npos;
        // Lines are printed only on failure, since the child's result reaches the parent only as
        // an exit code.
        for (const auto& l : lines)
            if (!ok)
                std::fprintf(stderr, "logged: %s\n", l.c_str());
        return ok;
    });
    ::chmod(Path("ro").c_str(), 0755);
    // The folder got its write right back before these checks, so the temporary folder can still
    // be removed.
    EXPECT_TRUE(asExpected) << "expected exactly one line with: " << expected;
    EXPECT_EQ(ReadFile(Path("ro/card.txt")), "vecchio");
    EXPECT_EQ(Tree(), (std::set<std::string>{"ro", "ro/card.txt"}));
}

TEST_F(FileSave, targetThatCannotBeReplacedIsLoggedAndKeptAsItWas) {
    // A non-empty folder stands where the file should go, so putting the new file in its place
    // fails.
    fs::create_directory(Path("card.txt"));
    WriteFile(Path("card.txt/inside"), "x");
    TThreadTSFileSaveClient(Path("card.txt"), "dati", false).Execute();

    const auto lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" FILE SAVE ERROR: impossibile sostituire il file " + Path("card.txt")), std::string::npos)
        << lines[0];
    EXPECT_EQ(ReadFile(Path("card.txt/inside")), "x");
    // Nothing is left beside it: a temporary file with a random name would only be litter.
    EXPECT_EQ(Tree(), (std::set<std::string>{"card.txt", "card.txt/inside"}));
}

// The mirror receives the copy of each log line; it is reset before the checks because the lambda
// holds a reference to a local vector.
TEST_F(FileSave, aFailureNamesTheFileOnTheLogPageButNotOnStandardError) {
    // The file-name template made the name from the card.
    fs::create_directory(Path("RSSMRA80A01H501U.txt"));
    std::vector<std::string> mirrored;
    ProgramLog()->SetMirror([&mirrored](const std::string& line) { mirrored.push_back(line); });
    TThreadTSFileSaveClient(Path("RSSMRA80A01H501U.txt"), "dati", false).Execute();
    ProgramLog()->SetMirror(nullptr);

    const auto lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    // The log page line keeps the whole path, while the mirrored copy shows the folder with the
    // file name's stem replaced by a placeholder byte.
    EXPECT_NE(lines[0].find(Path("RSSMRA80A01H501U.txt")), std::string::npos) << lines[0];
    ASSERT_EQ(mirrored.size(), 1u);
    EXPECT_EQ(mirrored[0].find("RSSMRA80A01H501U"), std::string::npos) << mirrored[0];
    EXPECT_NE(mirrored[0].find(" FILE SAVE ERROR: impossibile sostituire il file " + fRoot + "/\x85.txt"),
              std::string::npos)
        << mirrored[0];
}

// Every path component equal to the file's stem is replaced, extensions kept: "/out/ROSSI.txt"
// becomes "/out/" plus the placeholder plus ".txt", and a plain word after a space is left as it
// is.
TEST(FileSaveNames, theFileNameLeavesEveryPathOfTheMessageButTheFolderStays) {
    const struct {
        const char* message;
        const char* file;
        const char* shown;
    } cases[] = {
        {"FILE SAVE ERROR: x /out/ROSSI.txt: y", "/out/ROSSI.txt", "FILE SAVE ERROR: x /out/\x85.txt: y"},
        // The temporary file starts with the same stem.
        {"e /out/ROSSI.Zq7.ovx", "/out/ROSSI.txt", "e /out/\x85.Zq7.ovx"},
        // Only path components are hidden (a folder spelled like the name too), not other words.
        {"e /ROSSI/ROSSI ROSSI", "/ROSSI/ROSSI", "e /\x85/\x85 ROSSI"},
        {"no path here", "/out/card.txt", "no path here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TThreadTSFileSaveClient::WithoutFileName(c.message, c.file), c.shown) << c.message;
}

// A tiny file system of its own, so that a delivery can run out of space.
class FullDisk : public FileSave {
protected:
    // The base SetUp runs first so the log exists even for a skipped test; the 64 KiB tmpfs on
    // "disk" is what the deliveries fill up, and fMounted tells TearDown whether to unmount.
    void SetUp() override {
        FileSave::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a tmpfs needs root (as in CI)";
        fs::create_directory(Path("disk"));
        fMounted = std::system(("mount -t tmpfs -o size=64k,mode=0755 tmpfs '" + Path("disk") + "'").c_str()) == 0;
        if (!fMounted)
            GTEST_SKIP() << "no tmpfs mount here";
    }
    // The tmpfs is unmounted before the temporary folder holding its mount point is removed.
    void TearDown() override {
        if (fMounted) {
            [[maybe_unused]] const int rc = std::system(("umount '" + Path("disk") + "'").c_str());
        }
        FileSave::TearDown();
    }
    std::set<std::string> DiskTree() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(Path("disk")))
            names.insert(e.path().filename().string());
        return names;
    }
    bool fMounted = false;
};

// 200 KiB is far beyond 64 KiB, while 64 KiB is only just past the space left beside the old
// content and file system overhead; in both modes the old content must stay whole, only the target
// may remain, and one write error line is logged.
TEST_F(FullDisk, aDeliveryThatDoesNotFitLeavesTheOldContentWholeAndNoTemporaryFile) {
    const std::string old = "RSSMRA80A01H501U;ROSSI;MARIO\r\n";
    const struct {
        const char* name;
        bool append;
        size_t size;
    } cases[] = {
        {"accoda.txt", true, 200 * 1024},
        {"sostituisci.txt", false, 200 * 1024},
        // Just past the free space: the write fails near its end.
        {"accoda-quasi.txt", true, 64 * 1024},
        {"sostituisci-quasi.txt", false, 64 * 1024},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = Path(std::string("disk/") + c.name);
        WriteFile(target, old);
        TThreadTSFileSaveClient(target, std::string(c.size, 'x'), c.append).Execute();
        const std::string after = ReadFile(target);
        EXPECT_TRUE(after == old) << after.size() << " bytes instead of the " << old.size() << " it had";
        EXPECT_EQ(DiskTree(), std::set<std::string>{c.name});
        const auto lines = TakeLogLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("FILE SAVE ERROR: impossibile scrivere il file " + target), std::string::npos)
            << lines[0];
        // Removing the target frees the space for the next case.
        fs::remove(target);
    }
    // What fits still goes in.
    const std::string target = Path("disk/card.txt");
    // A small append still lands, so the failures above came from size, not from a disk left
    // unusable.
    WriteFile(target, old);
    TThreadTSFileSaveClient(target, "nuovo\r\n", true).Execute();
    EXPECT_EQ(ReadFile(target), old + "nuovo\r\n");
}

// victim lies outside "out", and each planted link points to it; its content must never change.
TEST_F(FileSave, plantedLinksAreNeverFollowed) {
    const std::string victim = Path("victim.txt");
    WriteFile(victim, "da proteggere");
    const struct {
        const char* linkName; // where the link is planted, in the output folder
        bool append;
        const char* target;
        const char* afterTarget; // nullptr: the target is refused
    } cases[] = {
        // The names the temporary file once had: no longer used at all.
        {"card.ovx", false, "card.txt", "dati"},
        {"card.ovx", true, "card.txt", "dati"},
        {"card.ov1", false, "card.ovx", "dati"},
        // The target itself: replacing puts a file in the link's place...
        {"card.txt", false, "card.txt", "dati"},
        // ...appending refuses it with a line that says why.
        {"card.txt", true, "card.txt", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.linkName) + (c.append ? " append" : " replace"));
        // Each case gets a fresh "out", removed at the end of the loop, so one case's link cannot
        // reach the next.
        fs::create_directory(Path("out"));
        const std::string link = Path(std::string("out/") + c.linkName);
        const std::string target = Path(std::string("out/") + c.target);
        ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
        TThreadTSFileSaveClient(target, "dati", c.append).Execute();
        EXPECT_EQ(ReadFile(victim), "da proteggere");
        const auto lines = TakeLogLines();
        if (c.afterTarget) {
            EXPECT_TRUE(lines.empty());
            struct stat st {};
            // lstat checks the entry itself, so a link still at the target would fail the
            // regular-file test.
            ASSERT_EQ(::lstat(target.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(ReadFile(target), c.afterTarget);
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("FILE SAVE ERROR: il file " + target +
                                    " \xE8 un collegamento simbolico: per sicurezza non viene seguito"),
                      std::string::npos)
                << lines[0];
        }
        fs::remove_all(Path("out"));
    }
}

// Returns the permission, setuid, setgid and sticky bits without following a link, or 0 when the
// path is missing, so a missing file fails any expected mode.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Card data stays the user's: whatever the umask, a new file and the folders
// made for it are the owner's alone, and a file that was there keeps its
// permissions but never gains a write right for others.
TEST_F(FileSave, newFilesAndFoldersAreTheOwnersAloneAndOldFilesNeverGainWriteForOthers) {
    // A new file is 0600 whatever the umask; an existing file keeps its mode minus write for group
    // and others: 0666 becomes 0644, 0620 becomes 0600, while 0640 and 0604 stay as they were.
    const struct {
        const char* target;
        int oldMode; // -1: no file yet
        bool append;
        mode_t expected;
    } cases[] = {
        {"nuova/sotto/card.txt", -1, false, 0600},
        {"nuova/sotto/card.txt", -1, true, 0600},
        {"card.txt", 0640, false, 0640},
        {"card.txt", 0666, false, 0644},
        {"card.txt", 0620, false, 0600},
        {"card.txt", 0604, false, 0604},
        {"card.txt", 0644, true, 0644},
        {"card.txt", 0600, false, 0600},
    };
    for (const mode_t umask : {mode_t(022), mode_t(077)}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.target) + " umask " + std::to_string(umask) + " old " +
                         std::to_string(c.oldMode) + (c.append ? " append" : " replace"));
            // The umask is set only around the delivery and restored right after Execute.
            const mode_t oldMask = ::umask(umask);
            if (c.oldMode >= 0) {
                WriteFile(Path(c.target), "vecchio;");
                ::chmod(Path(c.target).c_str(), static_cast<mode_t>(c.oldMode));
            }
            TThreadTSFileSaveClient(Path(c.target), "nuovo", c.append).Execute();
            ::umask(oldMask);
            EXPECT_TRUE(TakeLogLines().empty());
            EXPECT_EQ(ReadFile(Path(c.target)), c.append && c.oldMode >= 0 ? "vecchio;nuovo" : "nuovo");
            EXPECT_EQ(ModeOf(Path(c.target)), c.expected);
            if (c.oldMode < 0) {
                // Each folder made for a new file is 0700 whatever the umask.
                EXPECT_EQ(ModeOf(Path("nuova")), 0700u);
                EXPECT_EQ(ModeOf(Path("nuova/sotto")), 0700u);
            }
            // Both paths are cleared so the next case starts with no file and, for a new target,
            // no folders.
            fs::remove_all(Path("nuova"));
            fs::remove(Path("card.txt"));
        }
    }
}

// The reading service run as root, writing into a folder where another user
// (nobody, here) planted the target, owns the folder, may write to it, or
// replaced a folder on the way by a link: each is refused with one line and
// nothing is written, neither there nor where a link leads.
TEST_F(FileSave, asRootATargetOrFolderAnotherUserControlsIsRefusedWithOneLine) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the checks apply to root only (as in CI)";
    const uid_t nobody = 65534;
    const std::string planted =
        "il file " + Path("out/card.txt") + " appartiene a un altro utente: per sicurezza non viene scritto";
    const std::string foreignFolder =
        "la cartella " + Path("out") + " appartiene a un altro utente: per sicurezza non viene usata";
    const std::string openFolder =
        "la cartella " + Path("out") + " \xE8 scrivibile da altri utenti: per sicurezza non viene usata";
    const std::string foreignLink =
        "la cartella " + Path("out") + " passa per un collegamento di un altro utente: per sicurezza non viene seguito";
    // StickyFolder (01777) and OwnLink, a link owned by root, are the accepted counterparts of
    // OpenFolder (0777) and ForeignLink.
    enum class Setup { PlantedTarget, ForeignFolder, OpenFolder, StickyFolder, ForeignLink, OwnLink };
    const struct {
        Setup setup;
        bool append;
        const char* refusal; // nullptr: written
    } cases[] = {
        {Setup::PlantedTarget, false, planted.c_str()},
        {Setup::PlantedTarget, true, planted.c_str()},
        {Setup::ForeignFolder, false, foreignFolder.c_str()},
        {Setup::OpenFolder, false, openFolder.c_str()},
        {Setup::ForeignLink, false, foreignLink.c_str()},
        {Setup::ForeignLink, true, foreignLink.c_str()},
        {Setup::StickyFolder, false, nullptr},
        {Setup::OwnLink, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.setup)) + (c.append ? " append" : " replace"));
        // "elsewhere" is the link's destination and must stay empty after a refusal, showing that
        // nothing went through the link.
        fs::create_directory(Path("elsewhere"));
        switch (c.setup) {
        case Setup::PlantedTarget:
            fs::create_directory(Path("out"));
            WriteFile(Path("out/card.txt"), "piantato;");
            // The planted file is open to everyone and owned by uid 65534; after a refusal both
            // its content and mode must be unchanged.
            ASSERT_EQ(::chmod(Path("out/card.txt").c_str(), 0666), 0);
            ASSERT_EQ(::chown(Path("out/card.txt").c_str(), nobody, nobody), 0);
            break;
        case Setup::ForeignFolder:
            fs::create_directory(Path("out"));
            ASSERT_EQ(::chown(Path("out").c_str(), nobody, nobody), 0);
            break;
        case Setup::OpenFolder:
        case Setup::StickyFolder:
            fs::create_directory(Path("out"));
            ASSERT_EQ(::chmod(Path("out").c_str(), c.setup == Setup::OpenFolder ? 0777 : 01777), 0);
            break;
        case Setup::ForeignLink:
        case Setup::OwnLink:
            ASSERT_EQ(::symlink(Path("elsewhere").c_str(), Path("out").c_str()), 0);
            if (c.setup == Setup::ForeignLink) {
                ASSERT_EQ(::lchown(Path("out").c_str(), nobody, nobody), 0);
            }
            break;
        }
        TThreadTSFileSaveClient(Path("out/card.txt"), "dati", c.append).Execute();
        const auto lines = TakeLogLines();
        if (c.refusal) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(std::string("FILE SAVE ERROR: ") + c.refusal), std::string::npos) << lines[0];
            EXPECT_TRUE(fs::is_empty(Path("elsewhere")));
            if (c.setup == Setup::PlantedTarget) {
                EXPECT_EQ(ReadFile(Path("out/card.txt")), "piantato;");
                EXPECT_EQ(ModeOf(Path("out/card.txt")), 0666u);
            } else if (c.setup != Setup::ForeignLink) {
                EXPECT_TRUE(fs::is_empty(Path("out")));
            }
        } else {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(ReadFile(Path("out/card.txt")), "dati");
            struct stat st {};
            // stat follows the own link, so the file checked is the one written in "elsewhere":
            // owned by root with mode 0600.
            ASSERT_EQ(::stat(Path("out/card.txt").c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_EQ(st.st_mode & 07777, 0600u);
        }
        fs::remove_all(Path("out"));
        fs::remove_all(Path("elsewhere"));
    }
}

TEST_F(FileSave, concurrentDeliveriesToOneFileNeverInterleave) {
    // Each delivery is 3 << 20 = 3145728 copies of one letter, so any mixing shows as both letters
    // in the wrong places; even rounds replace, odd rounds append.
    const std::string a(3 << 20, 'A');
    const std::string b(3 << 20, 'B');
    for (int round = 0; round < 4; ++round) {
        const bool append = round % 2 == 1;
        const std::string target = Path("shared.txt");
        WriteFile(target, "inizio;");
        {
            TOutputWorkers workers;
            workers.Start(TOutputKind::File, {.target = target, .text = a, .append = append});
            workers.Start(TOutputKind::File, {.target = target, .text = b, .append = append});
            ASSERT_TRUE(workers.WaitForWorkers(60000));
        }
        const std::string got = ReadFile(target);
        if (append)
            EXPECT_TRUE(got == "inizio;" + a + b || got == "inizio;" + b + a) << "round " << round;
        else
            EXPECT_TRUE(got == a || got == b) << "round " << round;
        EXPECT_EQ(Tree(), std::set<std::string>{"shared.txt"});
    }
    EXPECT_TRUE(TakeLogLines().empty());
}

// Another program that holds the file locked is waited for, not written over.
TEST_F(FileSave, appendWaitsForAnotherHolderOfTheFileLock) {
    const std::string target = Path("locked.txt");
    WriteFile(target, "prima;");
    // The flock is taken on a separate open of the file, so the worker's append must wait for it.
    Fd holder(::open(target.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);

    TOutputWorkers workers;
    workers.Start(TOutputKind::File, {.target = target, .text = "dopo", .append = true});
    // False after 300 ms means the worker is still waiting, and the file is untouched.
    EXPECT_FALSE(workers.WaitForWorkers(300));
    EXPECT_EQ(ReadFile(target), "prima;");

    // Closing the descriptor releases the lock; the wait allows the worker's full lock wait plus a
    // margin.
    holder.reset();
    ASSERT_TRUE(workers.WaitForWorkers(TThreadTSFileSaveClient::kLockWaitMs + 10000));
    EXPECT_EQ(ReadFile(target), "prima;dopo");
    EXPECT_TRUE(TakeLogLines().empty());
}

TEST_F(FileSave, cancellingEndsAWaitForTheLockWithALine) {
    const std::string target = Path("locked.txt");
    WriteFile(target, "prima;");
    // holder is declared before workers and outlives them, so the lock is held during the whole
    // wait and only CancelAll can end it.
    Fd holder(::open(target.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);

    TOutputWorkers workers;
    workers.Start(TOutputKind::File, {.target = target, .text = "dopo", .append = true});
    workers.CancelAll();
    ASSERT_TRUE(workers.WaitForWorkers(TThreadTSFileSaveClient::kLockWaitMs + 10000));
    const auto lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(
        lines[0].find("FILE SAVE ERROR: scrittura del file " + target + " interrotta alla chiusura del programma"),
        std::string::npos)
        << lines[0];
    EXPECT_EQ(ReadFile(target), "prima;");
}

} // namespace
