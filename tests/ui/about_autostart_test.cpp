// The about box and the desktop-session autostart entry.

#include "UiTestSupport.h"

#include "Version.h"
#include "ui/AboutBox.h"
#include "ui/Autostart.h"

#include <QLabel>
#include <QTest>
#include <QTimer>

using namespace varlisk;
using namespace varlisk::test;

namespace {

// The labels must match the version and build macros the build system defines, with the build
// shown as "Build (version.build.0)".
TEST(AboutBoxTest, showsVersionAndBuildFromTheBuildSystem) {
    App();
    TfmAbout box;
    box.show();
    EXPECT_EQ(box.windowTitle(), "Informazioni");
    EXPECT_EQ(box.VersionLabel()->text(), VARLISK3_VERSION);
    EXPECT_EQ(box.BuildLabel()->text(), QStringLiteral("Build (" VARLISK3_VERSION "." VARLISK3_BUILD ".0)"));
}

// Joins the text of every label in the box so the checks do not depend on which label holds which
// line.
TEST(AboutBoxTest, namesTheLicenceAndCreditsTheRegistrysData) {
    App();
    TfmAbout box;
    QStringList texts;
    for (QLabel* l : box.findChildren<QLabel*>())
        texts << l->text();
    const QString all = texts.join('\n');
    EXPECT_TRUE(all.contains("EUPL-1.2 (European Union Public Licence)")) << all.toStdString();
    EXPECT_TRUE(all.contains("href=\"https://interoperable-europe.ec.europa.eu/collection/eupl/eupl-text-eupl-12\""))
        << all.toStdString();
    // the attribution CC BY 4.0 asks of whoever uses the archive of municipalities
    EXPECT_TRUE(all.contains("ANPR - Ministero dell'Interno, archivio dei comuni (CC BY 4.0)")) << all.toStdString();
}

TEST(AboutBoxTest, escapeClosesItLikeOk) {
    App();
    TfmAbout box;
    // The zero-delay timer fires once exec() is running its event loop; Escape must give Accepted,
    // not the usual Rejected.
    QTimer::singleShot(0, &box, [&box] { QTest::keyClick(&box, Qt::Key_Escape); });
    EXPECT_EQ(box.exec(), QDialog::Accepted);
}

// The scoped home keeps the autostart entry under a per-test root, away from the real session.
class AutostartTest : public ::testing::Test {
protected:
    void SetUp() override { App(); }
    ScopedDataHome home;
};

// The entry counts as on only for the program path it names, compared ignoring case
// ("/USR/BIN/Varlisk3" matches). Deleting an entry that is already gone raises no error.
TEST_F(AutostartTest, entryStartsExactlyThisProgram) {
    EXPECT_FALSE(ReadAutostartEnabled("/usr/bin/varlisk3"));
    WriteAutostart("/usr/bin/varlisk3");
    EXPECT_EQ(AutostartFilePath(), QString::fromStdString(home.Root()) + "/config/autostart/OrvelTSEmuTast.desktop");
    EXPECT_TRUE(ReadAutostartEnabled("/usr/bin/varlisk3"));
    EXPECT_TRUE(ReadAutostartEnabled("/USR/BIN/Varlisk3"));
    EXPECT_FALSE(ReadAutostartEnabled("/opt/altro/varlisk3"));
    DeleteAutostart();
    EXPECT_FALSE(ReadAutostartEnabled("/usr/bin/varlisk3"));
    DeleteAutostart(); // nothing left to remove: no error
}

// Blanks, '%', '$', double quotes and backslashes must survive writing and reading the entry, and
// QuoteExecPath then UnquoteExecPath must give back the same path.
TEST_F(AutostartTest, pathsWithBlanksAndSpecialCharactersRoundTrip) {
    for (const QString& path : {QStringLiteral("/home/anna/Programmi Varlisk/varlisk3"),
                                QStringLiteral("/opt/100%/var$lisk\"3"), QStringLiteral("/opt/a\\b/varlisk3")}) {
        WriteAutostart(path);
        EXPECT_TRUE(ReadAutostartEnabled(path)) << path.toStdString();
        EXPECT_EQ(UnquoteExecPath(QuoteExecPath(path)), path);
    }
    EXPECT_EQ(QuoteExecPath("/opt/my app/x"), "\"/opt/my app/x\"");
}

// An entry marked Hidden=true, or one with Exec outside a [Desktop Entry] group, reads as off;
// arguments after the program path do not stop it reading as on.
TEST_F(AutostartTest, hiddenOrForeignEntriesReadAsOff) {
    const std::string dir = home.Root() + "/config/autostart";
    QDir().mkpath(QString::fromStdString(dir));
    WriteFile(dir + "/OrvelTSEmuTast.desktop",
              "[Desktop Entry]\nType=Application\nExec=/usr/bin/varlisk3\nHidden=true\n");
    EXPECT_FALSE(ReadAutostartEnabled("/usr/bin/varlisk3"));
    WriteFile(dir + "/OrvelTSEmuTast.desktop", "[Other]\nExec=/usr/bin/varlisk3\n");
    EXPECT_FALSE(ReadAutostartEnabled("/usr/bin/varlisk3"));
    WriteFile(dir + "/OrvelTSEmuTast.desktop", "[Desktop Entry]\nExec=/usr/bin/varlisk3 --minimized\n");
    EXPECT_TRUE(ReadAutostartEnabled("/usr/bin/varlisk3"));
}

} // namespace
