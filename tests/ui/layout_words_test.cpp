// Every text the user reads, with the fonts of a Linux desktop: nothing cut
// off in the laid-out pages (status panels, insertion lists, labels, boxes),
// and Linux words rather than Windows ones, in the window and in the guide.

#include "UiTestSupport.h"

#include "ui/AboutBox.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTabWidget>

using namespace varlisk;
using namespace varlisk::test;

namespace {

void Settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// The widgets of the current page (and the status bar) that show less than their text.
QStringList CutTexts(QWidget* root) {
    QStringList cut;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || !w->isVisible())
            continue;
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->text().isEmpty() || l->wordWrap() || !l->pixmap().isNull())
                continue;
            if (l->width() < l->sizeHint().width())
                cut << QStringLiteral("%1 (%2 < %3)").arg(l->text()).arg(l->width()).arg(l->sizeHint().width());
        } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            if (b->text().isEmpty())
                continue;
            if (b->width() < b->sizeHint().width())
                cut << QStringLiteral("%1 (%2 < %3)").arg(b->text()).arg(b->width()).arg(b->sizeHint().width());
        } else if (auto* list = qobject_cast<QListWidget*>(w)) {
            const QFontMetrics fm(list->font());
            for (int i = 0; i < list->count(); ++i) {
                const QString text = list->item(i)->text();
                // The item's text with the view's own margins on both sides.
                if (fm.horizontalAdvance(text) + 8 > list->viewport()->width())
                    cut << QStringLiteral("%1 (lista larga %2)").arg(text).arg(list->viewport()->width());
            }
        }
    }
    return cut;
}

class LayoutTest : public WindowFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        fSavedFont = QApplication::font();
        if (GetParam() > 0) {
            QFont f = fSavedFont;
            f.setPointSize(GetParam());
            QApplication::setFont(f);
        }
    }
    void TearDown() override {
        WindowFixture::TearDown();
        QApplication::setFont(fSavedFont);
    }
    QFont fSavedFont;
};

TEST_P(LayoutTest, everyPageShowsItsTextsWhole) {
    TfrmMainVarlisk& w = Start();
    w.show();
    // The longest texts the panels show.
    w.ui.statusPanels[0]->setText("ERRORE lettore banda magnetica");
    w.ui.statusPanels[1]->setText("ERRORE lettore SMARTCARD#1");
    w.ui.statusPanels[2]->setText("ESECUZIONE SOSPESA");
    w.ui.statusPanels[3]->setText("MODIFICHE: DISABILITATE");
    Settle();
    struct Page {
        int page, inner;
    } pages[] = {{pgKeyboard, -1},    {pgFile, -1},    {pgAdvanced, apTcp}, {pgAdvanced, apHttp},
                 {pgAdvanced, apUdp}, {pgOptions, -1}, {pgCard, -1},        {pgLog, -1}};
    for (const Page& p : pages) {
        w.ui.PageControl1->setCurrentIndex(p.page);
        if (p.inner >= 0)
            w.ui.advancedPages->setCurrentIndex(p.inner);
        Settle();
        const QStringList cut = CutTexts(&w);
        EXPECT_TRUE(cut.isEmpty()) << "font " << QApplication::font().toString().toStdString() << ", pagina " << p.page
                                   << "/" << p.inner << ": " << cut.join(" | ").toStdString();
    }
    TfmAbout about(&w);
    about.show();
    Settle();
    EXPECT_TRUE(CutTexts(&about).isEmpty()) << CutTexts(&about).join(" | ").toStdString();
}

// 0: the platform's default font (DejaVu Sans on Debian); then larger desktop fonts.
INSTANTIATE_TEST_SUITE_P(Fonts, LayoutTest, ::testing::Values(0, 11, 12));

QStringList AllTexts(TfrmMainVarlisk& w) {
    QStringList texts{w.windowTitle()};
    for (QWidget* c : w.findChildren<QWidget*>()) {
        texts << c->toolTip() << c->windowTitle();
        if (auto* l = qobject_cast<QLabel*>(c))
            texts << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(c))
            texts << b->text();
        if (auto* t = qobject_cast<QTabWidget*>(c))
            for (int i = 0; i < t->count(); ++i)
                texts << t->tabText(i);
    }
    for (QAction* a : w.findChildren<QAction*>())
        texts << a->text() << a->toolTip() << a->statusTip();
    return texts;
}

class WordsTest : public WindowFixture {};

TEST_F(WordsTest, theWindowSpeaksOfTheLinuxDesktop) {
    TfrmMainVarlisk& w = Start();
    EXPECT_EQ(w.ui.ckAutostart->text(), "Avvia automaticamente all'accesso");
    EXPECT_EQ(w.ui.ckHideIcon->text(),
              QString::fromUtf8("Non visualizzare Icona nell'area di notifica (sarà necessario "
                                "premere CTRL-ALT-ESC per accedere al programma)"));
    for (const QString& t : AllTexts(w)) {
        EXPECT_FALSE(t.contains("Windows", Qt::CaseInsensitive)) << t.toStdString();
        EXPECT_FALSE(t.contains("Traybar", Qt::CaseInsensitive)) << t.toStdString();
    }
}

TEST(GuideWordsTest, theGuideSpeaksOfTheLinuxDesktop) {
    QFile guide(qEnvironmentVariable("VK_SOURCE_DIR") + "/docs/guida.html");
    ASSERT_TRUE(guide.open(QIODevice::ReadOnly)) << guide.fileName().toStdString();
    const QString text = QString::fromUtf8(guide.readAll());
    EXPECT_FALSE(text.contains("Windows", Qt::CaseInsensitive));
    EXPECT_FALSE(text.contains("Traybar", Qt::CaseInsensitive));
    EXPECT_TRUE(text.contains("area di notifica"));
    EXPECT_TRUE(text.contains("varlisk3 --profile"));
}

} // namespace
