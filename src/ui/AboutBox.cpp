/*
 * Builds the fixed-size, light-blue information dialog: logo, product name with version and build,
 * credits, and clickable links for the website, the mail address, the licence and the attribution
 * of the birth-place data. Every link label comes from one helper that styles an anchor, swaps its
 * underline on hover and opens the target with the desktop's default handler. The version and
 * build labels are refreshed from compile-time macros on every show, and Escape closes the dialog
 * as OK does.
 */
#include "ui/AboutBox.h"

#include "Version.h"
#include "platform/Desktop.h"
#include "ui/Images.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace varlisk {

namespace {
// Builds rich text from the escaped URL and caption; bold adds a font-weight rule through the
// third placeholder, otherwise that placeholder is empty.
QLabel* LinkLabel(const QString& text, const QString& url, const QString& hint, bool bold) {
    // Navy, underlined only while the mouse is over it.
    auto* l = new QLabel(
        QStringLiteral("<a href=\"%1\" style=\"color:#000080; text-decoration:none;%3\">%2</a>")
            .arg(url.toHtmlEscaped(), text.toHtmlEscaped(), bold ? QStringLiteral(" font-weight:bold;") : QString()));
    l->setToolTip(hint);
    l->setAlignment(Qt::AlignCenter);
    l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    l->setCursor(Qt::PointingHandCursor);
    // The label's text is captured after construction so the hovered copy differs from it only in
    // its text-decoration rule.
    const QString normal = l->text();
    QString hovered = normal;
    hovered.replace(QStringLiteral("text-decoration:none;"), QStringLiteral("text-decoration:underline;"));
    // Qt emits linkHovered with an empty link when the mouse leaves the anchor, which restores the
    // plain form.
    QObject::connect(l, &QLabel::linkHovered, l,
                     [l, normal, hovered](const QString& link) { l->setText(link.isEmpty() ? normal : hovered); });
    // Links are opened here rather than through openExternalLinks, so every activation, mailto
    // links included, goes through QDesktopServices.
    QObject::connect(l, &QLabel::linkActivated, l, [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    return l;
}

// The licence's official text in every language of the Union.
const QString kLicenceUrl =
    QStringLiteral("https://interoperable-europe.ec.europa.eu/collection/eupl/eupl-text-eupl-12");

QLabel* Centered(const QString& text) {
    auto* l = new QLabel(text);
    l->setAlignment(Qt::AlignCenter);
    return l;
}
} // namespace

QString TfmAbout::VersionText() {
    return QStringLiteral(VARLISK3_VERSION);
}

// Joins the version and build macros with dots and a trailing ".0" at compile time, inside "Build
// (" and ")".
QString TfmAbout::BuildText() {
    return QStringLiteral("Build (") + QStringLiteral(VARLISK3_VERSION "." VARLISK3_BUILD ".0") + QStringLiteral(")");
}

TfmAbout::TfmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("Informazioni"));
    setWindowIcon(AppIcon());
    // Needed for the Window colour set just below to be painted behind the child labels.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(221, 238, 255));
    setPalette(p);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(24, 16, 24, 16);
    auto* logo = new QLabel;
    logo->setPixmap(LogoPixmap());
    logo->setAlignment(Qt::AlignCenter);
    v->addWidget(logo);

    auto* nameRow = new QHBoxLayout;
    auto* name = new QLabel(QStringLiteral("Varlisk3"));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    // These texts are overwritten by showEvent before the dialog appears.
    fVersion = new QLabel(QStringLiteral("3.1"));
    fVersion->setFont(bold);
    nameRow->addStretch(1);
    nameRow->addWidget(name);
    nameRow->addWidget(fVersion);
    nameRow->addStretch(1);
    v->addLayout(nameRow);
    fBuild = Centered(QStringLiteral("Build (1.0.0.0)"));
    v->addWidget(fBuild);
    v->addSpacing(10);

    v->addWidget(Centered(QStringLiteral("sviluppato da")));
    v->addWidget(LinkLabel(QStringLiteral("Il gruppo di sviluppo di Varlisk3"),
                           QStringLiteral("https://example.org/varlisk3"), QStringLiteral("Visita il nostro sito web"),
                           true));
    v->addWidget(Centered(QStringLiteral("2019 - 2025")));
    v->addWidget(Centered(QStringLiteral("Padova - Italia")));
    v->addWidget(LinkLabel(QStringLiteral("varlisk3@example.org"), QStringLiteral("mailto:varlisk3@example.org"),
                           QStringLiteral("Scrivici per domande e suggerimenti"), false));
    v->addSpacing(6);
    v->addWidget(Centered(QStringLiteral("Software libero distribuito con licenza")));
    v->addWidget(LinkLabel(QStringLiteral("EUPL-1.2 (European Union Public Licence)"), kLicenceUrl,
                           QStringLiteral("Il testo della licenza in tutte le lingue dell'Unione europea"), false));
    v->addSpacing(6);
    // The birth places come from the registry's archive, whose licence asks
    // for this credit wherever the data are used.
    v->addWidget(Centered(QStringLiteral("Dati dei comuni:")));
    v->addWidget(LinkLabel(QStringLiteral("ANPR - Ministero dell'Interno, archivio dei comuni (CC BY 4.0)"),
                           QStringLiteral("https://creativecommons.org/licenses/by/4.0/deed.it"),
                           QStringLiteral("La licenza Creative Commons Attribuzione 4.0"), false));
    v->addSpacing(10);

    auto* ok = new QPushButton(QStringLiteral("&OK"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addStretch(1);
    v->addLayout(buttons);
    // SetFixedSize makes the dialog take its layout's size hint and keep it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    SetNoTitleBarButtons(winId());
}

void TfmAbout::showEvent(QShowEvent* event) {
    // Refreshing on each show puts the compiled version back even when a caller changed the labels
    // through VersionLabel or BuildLabel.
    fVersion->setText(VersionText());
    fBuild->setText(BuildText());
    QDialog::showEvent(event);
}

void TfmAbout::keyPressEvent(QKeyEvent* event) {
    // Escape accepts rather than rejects, so closing the box by key gives the same result as OK;
    // other keys keep the default handling, Enter pressing the default OK button.
    if (event->key() == Qt::Key_Escape) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace varlisk
