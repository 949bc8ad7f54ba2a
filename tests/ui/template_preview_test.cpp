// The preview under each template editor: what the output would send for a
// sample card or the last card read, following the editor and the page's
// unsaved settings, with keys and pauses shown as marks and template errors
// named with their place.

#include "UiTestSupport.h"

#include "card/PlaceTables.h"
#include "ui/PreviewText.h"
#include "ui/TemplatePreview.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QTest>

using namespace varlisk;
using namespace varlisk::test;

namespace {

// Everything except klowercase keeps TTSCfg's defaults, and the sample record is always the same,
// so only the output, the lines and the case flag vary.
TPreview Render(TPreviewOutput output, const QStringList& lines, bool lowercase = false) {
    TTSCfg cfg;
    cfg.klowercase = lowercase;
    return RenderPreview(output, cfg, lines, SamplePreviewRecord());
}

TEST(PreviewText, showsWhatEachOutputSendsWithKeysAsMarks) {
    App();
    LoadShippedPlaceTables();
    struct Case {
        TPreviewOutput output;
        QStringList lines;
        QString shown;
    };
    // Lines join with a newline in the shown text. A count repeats its key, so {LEFT 2} shows two
    // [LEFT] marks. An output code with no mark of its own appears bracketed, as in the UDP case.
    const Case cases[] = {
        {TPreviewOutput::Keyboard,
         {QStringLiteral("{COGNOME} {NOME}{TAB}"), QStringLiteral("{CODFISCALE}{ENTER}")},
         QStringLiteral("ROSSI MARIO\u21E5RSSMRA80A01H501U\u23CE\n")},
        // The key language: ~ is Enter, ^ holds Ctrl, + Shift; names in braces with a count.
        {TPreviewOutput::Keyboard,
         {QStringLiteral("^a{DEL}+x~{LEFT 2}{WAIT1}{SESSO}")},
         QStringLiteral("[Ctrl+A][DEL]X\u23CE\n[LEFT][LEFT][pausa 1 s]M")},
        {TPreviewOutput::File,
         {QStringLiteral("{CODFISCALE};{GG/MM/AAAA}{13}{10}"), QStringLiteral("{COMUNE}{09}{SIGLA}")},
         QStringLiteral("RSSMRA80A01H501U;01/01/1980\u23CE\nRoma\u21E5RM")},
        // Braces that name nothing are dropped, as the outputs drop them.
        {TPreviewOutput::Http,
         {QStringLiteral("{\"cf\":\"{CODFISCALE}\"}")},
         QStringLiteral("\"cf\":\"RSSMRA80A01H501U\"")},
        {TPreviewOutput::Udp, {QStringLiteral("{UP({NOME})}|{27}")}, QStringLiteral("MARIO|[{27}]")},
    };
    for (const Case& c : cases) {
        const TPreview p = Render(c.output, c.lines);
        EXPECT_TRUE(p.error.isEmpty()) << p.error.toStdString();
        EXPECT_EQ(PreviewPlainText(p).toStdString(), c.shown.toStdString()) << c.lines.join(QString()).toStdString();
    }
}

TEST(PreviewText, namesTheErrorAndWhereItIs) {
    App();
    LoadShippedPlaceTables();
    struct Case {
        TPreviewOutput output;
        QStringList lines;
        const char* message; // part of the error
        int line, column;
    };
    // Lines and columns count from 1. "{UP(x)} " is 8 characters, so the IF starts at column 9.
    // "{COGNOME}" is 9 characters, so the open SUB starts at column 10.
    const Case cases[] = {
        // An IF without its " ? " and " : " parts, after a good macro on the same line.
        {TPreviewOutput::File,
         {QStringLiteral("{NOME}"), QStringLiteral("{UP(x)} {IF({SESSO} == M)}")},
         "Costrutto IF non valido",
         2,
         9},
        {TPreviewOutput::Tcp,
         {QStringLiteral("{COGNOME}{SUB(abc"), QStringLiteral("def")},
         "MACRO non terminata",
         1,
         10},
        {TPreviewOutput::Keyboard, {QStringLiteral("{NOME}"), QStringLiteral("  {ENTRE}")}, "ENTRE", 2, 3},
        {TPreviewOutput::Keyboard, {QStringLiteral("{NOME}{TAB")}, "TAB", 1, 7},
    };
    for (const Case& c : cases) {
        const TPreview p = Render(c.output, c.lines);
        EXPECT_TRUE(p.error.contains(QString::fromUtf8(c.message))) << p.error.toStdString();
        EXPECT_EQ(p.errorLine, c.line) << c.message;
        EXPECT_EQ(p.errorColumn, c.column) << c.message;
        // A failed render gives no pieces at all, not a partial preview.
        EXPECT_TRUE(p.pieces.empty());
    }
}

TEST(PreviewText, sampleCardsAreCompleteAndDiffer) {
    App();
    LoadShippedPlaceTables();
    const TCardValues rome = SamplePreviewRecord();
    EXPECT_EQ(rome.Value("CODIFSCALE"), "RSSMRA80A01H501U");
    EXPECT_EQ(rome.Value("DATANASCITA"), "01/01/1980");
    EXPECT_FALSE(rome.Value("NUMTESSERA").empty());
    EXPECT_FALSE(rome.Value("DATAORALETTURA").empty());
    // The foreign sample differs from the Rome one in both surname and fiscal code.
    const TCardValues abroad = ForeignSamplePreviewRecord();
    EXPECT_EQ(abroad.Value("COGNOME"), "M\xDCLLER");
    EXPECT_EQ(abroad.Value("CODIFSCALE"), "MLLNNA85T45Z112W");
}

class TemplatePreviewTest : public WindowFixture {
protected:
    TTemplatePreview* Preview(TfrmMainVarlisk& w, int editor) { return w.ui.previews[static_cast<size_t>(editor)]; }

    // Clears the editor and types the text key by key, so the editor's change signals drive the
    // preview as they do for a user; processEvents lets the update run.
    void Type(TfrmMainVarlisk& w, int editor, const QString& text) {
        QPlainTextEdit* e = w.ui.editors[static_cast<size_t>(editor)];
        e->setPlainText(QString());
        e->setFocus();
        QTest::keyClicks(e, text);
        QCoreApplication::processEvents();
    }
};

TEST_F(TemplatePreviewTest, typingIntoEachEditorUpdatesItsPreview) {
    TfrmMainVarlisk& w = Start();
    w.show();
    for (int editor = 0; editor < kEditorCount; ++editor) {
        Type(w, editor, QStringLiteral("<{CODFISCALE}>"));
        TTemplatePreview* p = Preview(w, editor);
        EXPECT_EQ(p->ShownText(), QStringLiteral("<RSSMRA80A01H501U>")) << "editor " << editor;
        // Half a placeholder: an open key name for the keyboard; the other
        // outputs send nothing of an unclosed group.
        QTest::keyClicks(w.ui.editors[static_cast<size_t>(editor)], QStringLiteral("{NOM"));
        QCoreApplication::processEvents();
        if (editor == edKeyboard)
            EXPECT_FALSE(p->ShownError().isEmpty());
        else
            EXPECT_EQ(p->ShownText(), QStringLiteral("<RSSMRA80A01H501U>")) << editor;
        // Completing "{NOME}" clears the keyboard's error and appends the name to the earlier
        // output on every editor.
        QTest::keyClicks(w.ui.editors[static_cast<size_t>(editor)], QStringLiteral("E}"));
        QCoreApplication::processEvents();
        EXPECT_TRUE(p->ShownError().isEmpty()) << editor;
        EXPECT_EQ(p->ShownText(), QStringLiteral("<RSSMRA80A01H501U>Mario")) << editor;
    }
}

TEST_F(TemplatePreviewTest, sampleCardsHaveTheBirthPlaceARealReadDecodes) {
    // As at a program start: the window is made before the place tables are loaded.
    ClearPlaceTable();
    ClearStateTable();
    TfrmMainVarlisk& w = Start();
    w.show();
    // Lowercase is turned off so the expected texts are upper case.
    w.ui.ckLowercase->setChecked(false);
    Type(w, edFile, QStringLiteral("{COMUNEOSTATO} {(}{SIGLA}{)}"));
    EXPECT_EQ(Preview(w, edFile)->ShownText(), QStringLiteral("Roma (RM)"));
    QComboBox* choice = Preview(w, edFile)->RecordChoice();
    // setCurrentIndex alone does not emit activated, the signal for a user's choice, so the test
    // emits it by hand.
    choice->setCurrentIndex(1);
    emit choice->activated(1);
    // The foreign sample has an empty {SIGLA}, so only the parentheses remain after the place.
    EXPECT_EQ(Preview(w, edFile)->ShownText(), QStringLiteral("GERMANIA ()"));
}

TEST_F(TemplatePreviewTest, followsTheUnsavedLowercaseSettingAndKeepsTheSavedOne) {
    TfrmMainVarlisk& w = Start();
    w.show();
    Type(w, edFile, QStringLiteral("{COGNOME}"));
    // The saved setting is read before the unsaved checkbox is toggled, so the later check can
    // show that toggling left it alone.
    const bool before = w.Manager().Cfg.klowercase;
    w.ui.ckLowercase->setChecked(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(Preview(w, edFile)->ShownText(), QStringLiteral("Rossi"));
    w.ui.ckLowercase->setChecked(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(Preview(w, edFile)->ShownText(), QStringLiteral("ROSSI"));
    // Only Salva changes what the program delivers.
    EXPECT_EQ(w.Manager().Cfg.klowercase, before);
}

TEST_F(TemplatePreviewTest, showsTheSampleUntilACardIsReadThenTheLastCard) {
    TfrmMainVarlisk& w = Start();
    w.show();
    w.ui.ckLowercase->setChecked(false);
    Type(w, edTcp, QStringLiteral("{COGNOME} {COMUNEOSTATO}"));
    TTemplatePreview* p = Preview(w, edTcp);
    EXPECT_TRUE(p->ShownText().startsWith(QStringLiteral("ROSSI")));
    EXPECT_TRUE(p->findChild<QLabel*>(QStringLiteral("lbPreviewRecord"))->text().contains(QStringLiteral("esempio")));

    // The menu's other sample: born abroad.
    QComboBox* choice = p->RecordChoice();
    // Row 2 of the record choice is disabled until a card has been read.
    EXPECT_FALSE(qobject_cast<QStandardItemModel*>(choice->model())->item(2)->isEnabled());
    choice->setCurrentIndex(1);
    emit choice->activated(1);
    EXPECT_TRUE(p->ShownText().startsWith(QStringLiteral("MÜLLER"))) << p->ShownText().toStdString();
    // Every editor's preview follows the same choice.
    EXPECT_EQ(Preview(w, edFile)->RecordChoice()->currentIndex(), 1);

    // A fake card with the personal fields the template uses, placed only after reading starts.
    FakeCard card;
    card.atr = "3B8080010101";
    card.serial = "1234567890123456";
    card.personal.SetValue("CODICE_FISCALE", "VRDGPP80A01F205X");
    card.personal.SetValue("COGNOME", "VERDI");
    card.personal.SetValue("NOME", "GIUSEPPE");
    card.personal.SetValue("DATA_NASCITA", "01011980");
    card.personal.SetValue("SESSO", "M");
    w.Manager().Cfg.selectedreader = "Reader A";
    w.StartReading();
    world->cards["Reader A"] = card;
    // Calls the card timer's handler directly instead of waiting for a timer, so the read happens
    // within the test.
    w.Manager().TimerCns();
    QCoreApplication::processEvents();
    EXPECT_TRUE(p->ShownText().startsWith(QStringLiteral("VERDI"))) << p->ShownText().toStdString();
    EXPECT_TRUE(p->findChild<QLabel*>(QStringLiteral("lbPreviewRecord"))->text().contains(QStringLiteral("ultima")));
    // After a read the choice moves to row 2 by itself, and choosing row 0 again brings the sample
    // back.
    EXPECT_EQ(choice->currentIndex(), 2);
    choice->setCurrentIndex(0);
    emit choice->activated(0);
    EXPECT_TRUE(p->ShownText().startsWith(QStringLiteral("ROSSI")));
}

TEST_F(TemplatePreviewTest, anErrorShowsInItalianWithItsPlaceAndTypingGoesOn) {
    TfrmMainVarlisk& w = Start();
    w.show();
    Type(w, edKeyboard, QStringLiteral("{NOME}{ENTRE}"));
    TTemplatePreview* p = Preview(w, edKeyboard);
    // "{NOME}" is 6 characters, so the unknown key name's brace is at column 7.
    EXPECT_TRUE(p->ShownError().contains(QStringLiteral("riga 1, colonna 7"))) << p->ShownError().toStdString();
    EXPECT_TRUE(p->ShownError().startsWith(QStringLiteral("Errore nel modello")));
    // No message box: the editor keeps the keys.
    EXPECT_TRUE(desktop.messages.empty());
    EXPECT_TRUE(dialogs->informed.empty());
    QPlainTextEdit* e = w.ui.editors[edKeyboard];
    // Six backspaces remove "ENTRE}", leaving "{NOME}{" for the correct name to finish.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClicks(e, QStringLiteral("ENTER}"));
    QCoreApplication::processEvents();
    EXPECT_EQ(e->toPlainText(), QStringLiteral("{NOME}{ENTER}"));
    EXPECT_TRUE(p->ShownError().isEmpty());
    EXPECT_EQ(p->ShownText(), QStringLiteral("Mario\u23CE\n"));
}

TEST_F(TemplatePreviewTest, anErrorSaysErroreOnce) {
    TfrmMainVarlisk& w = Start();
    w.show();
    Type(w, edTcp, QStringLiteral("{COGNOME}{SUB(abc"));
    const QString shown = Preview(w, edTcp)->ShownError();
    // The message has the prefix, then the place in brackets, then the parser's own text, with
    // "Errore" in it only once.
    EXPECT_EQ(shown, QStringLiteral("Errore nel modello (riga 1, colonna 10): MACRO non terminata"));
}

} // namespace
