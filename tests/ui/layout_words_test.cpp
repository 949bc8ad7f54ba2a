// Every text the user reads, with the fonts of a Linux desktop: nothing cut
// off in the laid-out pages (status panels, insertion lists, labels, boxes),
// and Linux words rather than Windows ones, in the window and in the guide.

#include "UiTestSupport.h"

#include "keys/KeyboardEmulator.h"
#include "ui/AboutBox.h"
#include "ui/DlgShortCut.h"
#include "ui/SettingsPages.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>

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
            // The text's own width: a status panel's wish for more is no cut.
            if (l->width() < l->minimumSizeHint().width())
                cut << QStringLiteral("%1 (%2 < %3)").arg(l->text()).arg(l->width()).arg(l->minimumSizeHint().width());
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

QString Describe(QWidget* w) {
    QString text;
    if (auto* l = qobject_cast<QLabel*>(w))
        text = l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        text = b->text();
    return QStringLiteral("%1 %2 \"%3\"").arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text);
}

// The widgets under root that stick out of their parent or got less room than
// they need; contents of scroll areas may be larger than what shows.
QStringList CutWidgets(QWidget* root) {
    QStringList cut;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->isWindow())
            continue;
        QWidget* parent = w->parentWidget();
        // The parts of a spin box or a combo box are its own business.
        if (qobject_cast<QAbstractSpinBox*>(parent) || qobject_cast<QComboBox*>(parent))
            continue;
        // A scroll area's contents may be larger than what shows: they scroll.
        auto* area = qobject_cast<QAbstractScrollArea*>(parent->parentWidget());
        const bool scrolled = area && area->viewport() == parent;
        if (!scrolled && !parent->rect().contains(w->geometry()))
            cut << QStringLiteral("%1 esce da %2 (%3,%4 %5x%6 in %7x%8)")
                       .arg(Describe(w), Describe(parent))
                       .arg(w->x())
                       .arg(w->y())
                       .arg(w->width())
                       .arg(w->height())
                       .arg(parent->width())
                       .arg(parent->height());
        const QSize need = w->minimumSizeHint();
        const QSizePolicy policy = w->sizePolicy();
        if (need.isValid() && policy.horizontalPolicy() != QSizePolicy::Ignored &&
            policy.verticalPolicy() != QSizePolicy::Ignored &&
            (w->width() < need.width() || w->height() < need.height()))
            cut << QStringLiteral("%1 %2x%3 < %4x%5")
                       .arg(Describe(w))
                       .arg(w->width())
                       .arg(w->height())
                       .arg(need.width())
                       .arg(need.height());
    }
    return cut;
}

struct Page {
    int page, inner;
};

// Every page and inner page in turn, shown and laid out when the loop reaches it.
class ShowEveryPage {
public:
    explicit ShowEveryPage(TfrmMainVarlisk& w) : fWindow(w) {}
    struct Iterator {
        TfrmMainVarlisk* w;
        const Page* at;
        const Page& operator*() const {
            w->ui.PageControl1->setCurrentIndex(at->page);
            if (at->inner >= 0)
                w->ui.advancedPages->setCurrentIndex(at->inner);
            Settle();
            return *at;
        }
        Iterator& operator++() {
            ++at;
            return *this;
        }
        bool operator!=(const Iterator& o) const { return at != o.at; }
    };
    Iterator begin() const { return {&fWindow, std::begin(kPages)}; }
    Iterator end() const { return {&fWindow, std::end(kPages)}; }

private:
    static constexpr Page kPages[] = {{pgKeyboard, -1},    {pgFile, -1},    {pgAdvanced, apTcp}, {pgAdvanced, apHttp},
                                      {pgAdvanced, apUdp}, {pgOptions, -1}, {pgCard, -1},        {pgLog, -1}};
    TfrmMainVarlisk& fWindow;
};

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
    for (const Page& p : ShowEveryPage(w)) {
        const QStringList cut = CutTexts(&w);
        EXPECT_TRUE(cut.isEmpty()) << "font " << QApplication::font().toString().toStdString() << ", pagina " << p.page
                                   << "/" << p.inner << ": " << cut.join(" | ").toStdString();
    }
    TfmAbout about(&w);
    about.show();
    Settle();
    EXPECT_TRUE(CutTexts(&about).isEmpty()) << CutTexts(&about).join(" | ").toStdString();
}

// A tiling desktop gives the window what it has (640 pixels on a laptop's
// half screen): the window says how small it may go, and at that size every
// page still shows each widget whole.
TEST_P(LayoutTest, everyPageFitsTheWindowAtItsMinimumSize) {
    TfrmMainVarlisk& w = Start();
    w.show();
    w.ui.statusPanels[1]->setText("ERRORE lettore SMARTCARD#1");
    w.ui.statusPanels[3]->setText("MODIFICHE: DISABILITATE");
    Settle();
    const QSize minimum = w.minimumSize();
    EXPECT_GT(minimum.width(), 0);
    EXPECT_GT(minimum.height(), 0);
    // Larger desktop fonts need a little more for the page tabs.
    EXPECT_LE(minimum.width(), GetParam() == 0 ? 640 : 760) << "font " << QApplication::font().toString().toStdString();
    EXPECT_LE(minimum.height(), 480);
    w.resize(minimum);
    Settle();
    for (const Page& p : ShowEveryPage(w)) {
        QStringList cut = CutWidgets(&w) + CutTexts(&w);
        // The options page's two boxes go one above the other there.
        auto* area = qobject_cast<QAbstractScrollArea*>(w.ui.PageControl1->currentWidget());
        if (area && area->horizontalScrollBar()->isVisible())
            cut << QStringLiteral("la pagina scorre in orizzontale");
        EXPECT_TRUE(cut.isEmpty()) << "font " << QApplication::font().toString().toStdString() << ", pagina " << p.page
                                   << "/" << p.inner << " a " << w.width() << "x" << w.height() << ":\n"
                                   << cut.join("\n").toStdString();
    }
}

// The size the window opens at on a first start: there every page, the
// options page too, fits without scrolling sideways and shows every widget whole.
TEST_P(LayoutTest, everyPageFitsTheWindowAtItsFirstStartSize) {
    TfrmMainVarlisk& w = Start();
    w.show();
    w.ui.statusPanels[1]->setText("ERRORE lettore SMARTCARD#1");
    w.ui.statusPanels[3]->setText("MODIFICHE: DISABILITATE");
    Settle();
    EXPECT_LE(w.width(), 900);
    for (const Page& p : ShowEveryPage(w)) {
        QStringList cut = CutWidgets(&w) + CutTexts(&w);
        auto* area = qobject_cast<QAbstractScrollArea*>(w.ui.PageControl1->currentWidget());
        if (area && area->horizontalScrollBar()->isVisible())
            cut << QStringLiteral("la pagina scorre in orizzontale");
        EXPECT_TRUE(cut.isEmpty()) << "font " << QApplication::font().toString().toStdString() << ", pagina " << p.page
                                   << "/" << p.inner << " a " << w.width() << "x" << w.height() << ":\n"
                                   << cut.join("\n").toStdString();
    }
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
              QString::fromUtf8("Non visualizzare Icona nell'area di notifica\n(sarà necessario "
                                "premere CTRL-ALT-ESC per accedere al programma)"));
    for (const QString& t : AllTexts(w)) {
        EXPECT_FALSE(t.contains("Windows", Qt::CaseInsensitive)) << t.toStdString();
        EXPECT_FALSE(t.contains("Traybar", Qt::CaseInsensitive)) << t.toStdString();
    }
}

// Qt's own dialogs speak Italian on every desktop, also without Qt's
// translations installed, and a question's buttons answer their letter.
TEST(PlainWordsTest, qtsOwnDialogsAreItalianAndQuestionsAnswerTheirLetter) {
    App();
    InstallItalianDialogTexts(App());
    EXPECT_TRUE(QFile::exists(QStringLiteral(":/translations/qtbase_it.qm")));
    EXPECT_NE(QCoreApplication::translate("QFileDialog", "Create New Folder"), QStringLiteral("Create New Folder"));
    struct Case {
        QMessageBox::StandardButton button;
        const char* text;
        Qt::Key key;
    };
    for (const Case& c : {Case{QMessageBox::Yes, "S\u00EC", Qt::Key_S}, Case{QMessageBox::No, "No", Qt::Key_N},
                          Case{QMessageBox::Cancel, "Annulla", Qt::Key_A}}) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Attenzione"),
                        QStringLiteral("Salvare le modifiche al profilo?"),
                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        QAbstractButton* button = box.button(c.button);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text().remove(QLatin1Char('&')), QString::fromUtf8(c.text));
        box.show();
        QTest::keyClick(&box, c.key);
        // The button's click is animated: it comes a moment later.
        for (int i = 0; i < 100 && !box.clickedButton(); ++i)
            QTest::qWait(20);
        EXPECT_EQ(box.clickedButton(), button) << c.text;
    }
}

// Where the desktop binds the keys (Wayland) Ctrl+Alt+Esc does nothing: the
// option that hides the icon names the command instead.
TEST(PlainWordsTest, hideIconOptionNamesAWayBackThatWorks) {
    EXPECT_TRUE(HideIconCaption(false).contains("CTRL-ALT-ESC"));
    EXPECT_FALSE(HideIconCaption(true).contains("CTRL-ALT-ESC"));
    EXPECT_TRUE(HideIconCaption(true).contains("varlisk3 --show"));
}

// The serial ports in plain words, not the kernel's driver names.
TEST(PlainWordsTest, serialPortsAreListedInPlainWords) {
    struct Case {
        TSerialDevice device;
        QString text;
    } cases[] = {
        {{"ttyS0", "port", TSerialKind::BuiltIn, "/dev/ttyS0", "", ""}, "ttyS0  (porta seriale del computer)"},
        {{"ttyUSB0", "cp210x", TSerialKind::SiliconLabs, "/dev/ttyUSB0", "/dev/serial/by-id/usb-Silicon_Labs-if00",
          "CP2102 USB to UART Bridge Controller"},
         "/dev/serial/by-id/usb-Silicon_Labs-if00  (adattatore USB: CP2102 USB to UART Bridge Controller)"},
        {{"ttyACM0", "cdc_acm", TSerialKind::UsbCdc, "/dev/ttyACM0", "", ""}, "ttyACM0  (adattatore USB)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PortChoiceText(c.device), c.text);
}

// What the clerk reads in the window, the balloons and the message boxes is
// Italian and names causes, not codes: no English words of the log and the
// libraries, no bare PC/SC result codes.
TEST_F(WordsTest, clerkTextsAreItalianWithoutRawCodes) {
    TTSCfg c;
    DefaultConfig(c);
    c.usesmartcard = true;
    c.selectedreader = "Reader A";
    SaveConfig(c, dataPath);
    TfrmMainVarlisk& w = Start();
    QSignalSpy notices(&w, &TfrmMainVarlisk::TrayNoticeShown);
    world->readers.clear();
    world->openError = "Error: 8010001D (servizio pcscd non attivo)";
    world->openCode = 0x8010001D;
    w.Manager().TimerCns();
    w.StartReading();
    world->openError = "Error: 8010002E (nessun lettore di smart card collegato)";
    world->openCode = 0x8010002E;
    w.Manager().TimerCns();
    w.OnOutputResult({TOutputResult::Kind::Tcp, false, "TCP ERROR: connessione a 127.0.0.1:9 non riuscita"});
    w.OnDispoError(0, "errore in lettura");

    QStringList texts = AllTexts(w);
    for (const auto& n : notices)
        texts << n.at(0).toString() << n.at(1).toString();
    texts << w.Tray().TrayHint() << w.ui.statusPanels[1]->toolTip();
    texts << FromCp1252(UnknownKeyMessage("ENTRE")) << FromCp1252(UnclosedBraceMessage("ENTER"))
          << ReservedHotKeyMessage("Sala", 0x4043);
    ASSERT_GE(notices.size(), 3);
    const QRegularExpression english(
        "\\b(Error|ERROR|Invalid|Key Name|Not Closed|failed|Warning|XTest)\\b|- port\\)|SmartCard:");
    const QRegularExpression rawCode("\\b[0-9A-F]{8}\\b");
    for (const QString& t : texts) {
        EXPECT_FALSE(english.match(t).hasMatch()) << t.toStdString();
        EXPECT_FALSE(rawCode.match(t).hasMatch()) << t.toStdString();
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
