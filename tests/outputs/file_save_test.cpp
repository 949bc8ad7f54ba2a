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
        for (const auto& e : fs::recursive_directory_iterator(fRoot))
            names.insert(fs::relative(e.path(), fRoot).string());
        return names;
    }

    QTemporaryDir fDir;
    std::string fRoot;
};

TEST(FileSaveNames, temporaryFileTakesTheOvxExtensionUnlessTheTargetHasIt) {
    const struct {
        const char* target;
        const char* temp;
    } cases[] = {
        {"/out/card.txt", "/out/card.ovx"},     {"/out/card", "/out/card.ovx"},
        {"/out/card.OVX", "/out/card.ov1"},     {"/out/card.ovx", "/out/card.ov1"},
        {"/out/card.Ovx", "/out/card.ov1"},     {"/out/card.tar.gz", "/out/card.tar.ovx"},
        {"/out.d/card.csv", "/out.d/card.ovx"}, {"card.txt", "card.ovx"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TThreadTSFileSaveClient::TemporaryFileName(c.target), c.temp) << c.target;
}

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
    TThreadTSFileSaveClient(Path("bytes.txt"), data, false).Execute();
    EXPECT_EQ(ReadFile(Path("bytes.txt")), data);
}

TEST_F(FileSave, missingFoldersAreCreatedWithTheirParentsAndWindows1252NamesBecomeUtf8) {
    TThreadTSFileSaveClient(Path("a/b/Citt\xE0/card.txt"), "dati", false).Execute();
    EXPECT_EQ(ReadFile(Path("a/b/Citt\xC3\xA0/card.txt")), "dati");
    EXPECT_TRUE(TakeLogLines().empty());
}

TEST_F(FileSave, emptyDataTouchesNothing) {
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
    TOutputWorkers workers;
    workers.StartFileWorker(Path("blocker/sub/card.txt"), "dati", false);
    ASSERT_TRUE(workers.WaitForWorkers(15000));

    const auto lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" FILE SAVE ERROR: impossibile creare la cartella " + Path("blocker/sub")),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(Tree(), before);
    EXPECT_EQ(ReadFile(Path("blocker")), "un file");
}

// Folder permissions do not bind root: when the tests run as root the body
// runs in a child process that has become an ordinary user.
bool RunUnprivileged(const std::string& root, const std::function<bool()>& body) {
    if (::geteuid() != 0)
        return body();
    const uid_t nobody = 65534;
    [[maybe_unused]] int rc = ::chown(root.c_str(), nobody, nobody);
    for (const auto& e : fs::recursive_directory_iterator(root))
        rc = ::lchown(e.path().c_str(), nobody, nobody);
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
    fs::create_directory(Path("ro"));
    WriteFile(Path("ro/card.txt"), "vecchio");
    ::chmod(Path("ro").c_str(), 0555);
    const std::string expected =
        "FILE SAVE ERROR: impossibile creare il file " + Path("ro/card.ovx") + ": permesso negato";
    const bool asExpected = RunUnprivileged(fRoot, [&] {
        TThreadTSFileSaveClient(Path("ro/card.txt"), "nuovo", false).Execute();
        const auto lines = TakeLogLines();
        const bool ok = lines.size() == 1 && lines[0].find(expected) != std::string::npos;
        for (const auto& l : lines)
            if (!ok)
                std::fprintf(stderr, "logged: %s\n", l.c_str());
        return ok;
    });
    ::chmod(Path("ro").c_str(), 0755);
    EXPECT_TRUE(asExpected) << "expected exactly one line with: " << expected;
    EXPECT_EQ(ReadFile(Path("ro/card.txt")), "vecchio");
    EXPECT_EQ(Tree(), (std::set<std::string>{"ro", "ro/card.txt"}));
}

TEST_F(FileSave, targetThatCannotBeReplacedIsLoggedAndKeptAsItWas) {
    fs::create_directory(Path("card.txt"));
    WriteFile(Path("card.txt/inside"), "x");
    TThreadTSFileSaveClient(Path("card.txt"), "dati", false).Execute();

    const auto lines = TakeLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" FILE SAVE ERROR: impossibile sostituire il file " + Path("card.txt")), std::string::npos)
        << lines[0];
    EXPECT_EQ(ReadFile(Path("card.txt/inside")), "x");
    // The data stays next to the target, as a replacing delivery leaves it when the swap fails.
    EXPECT_EQ(ReadFile(Path("card.ovx")), "dati");
}

TEST_F(FileSave, concurrentDeliveriesToOneFileNeverInterleave) {
    const std::string a(3 << 20, 'A');
    const std::string b(3 << 20, 'B');
    for (int round = 0; round < 4; ++round) {
        const bool append = round % 2 == 1;
        const std::string target = Path("shared.txt");
        WriteFile(target, "inizio;");
        {
            TOutputWorkers workers;
            workers.StartFileWorker(target, a, append);
            workers.StartFileWorker(target, b, append);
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
    Fd holder(::open(target.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);

    TOutputWorkers workers;
    workers.StartFileWorker(target, "dopo", true);
    EXPECT_FALSE(workers.WaitForWorkers(300));
    EXPECT_EQ(ReadFile(target), "prima;");

    holder.reset();
    ASSERT_TRUE(workers.WaitForWorkers(TThreadTSFileSaveClient::kLockWaitMs + 10000));
    EXPECT_EQ(ReadFile(target), "prima;dopo");
    EXPECT_TRUE(TakeLogLines().empty());
}

TEST_F(FileSave, cancellingEndsAWaitForTheLockWithALine) {
    const std::string target = Path("locked.txt");
    WriteFile(target, "prima;");
    Fd holder(::open(target.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX), 0);

    TOutputWorkers workers;
    workers.StartFileWorker(target, "dopo", true);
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
