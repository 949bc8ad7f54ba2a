/*
 * Draws every icon and the logo at run time with QPainter. DrawCard paints the card that all the
 * images share. TrayPixmap and PadlockPixmap add a badge or a shackle, chosen by index, at one
 * pixel size. TrayImage and ChangeIndicatorImage gather several sizes into one QIcon per index and
 * keep it in a static cache, built on the first request.
 */
#include "ui/Images.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace varlisk {

namespace {
// A health card seen from the front: coloured body, gold chip, a stripe.
void DrawCard(QPainter& p, const QRectF& r, const QColor& body) {
    // Every length scales with the rectangle, so one routine serves both 16-pixel icons and the
    // logo: a card 14.72 wide gets a border of about 0.53.
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, body.lighter(135));
    g.setColorAt(1, body);
    p.setPen(QPen(body.darker(160), r.width() / 28.0));
    p.setBrush(g);
    p.drawRoundedRect(r, r.width() / 9.0, r.width() / 9.0);
    // The chip sits on the left, 14% in from the edge and 30% down. The two white lines start at
    // the middle, and the lower one is shorter.
    const QRectF chip(r.left() + r.width() * 0.14, r.top() + r.height() * 0.30, r.width() * 0.26, r.height() * 0.36);
    p.setPen(QPen(QColor(0x8A, 0x6A, 0x10), r.width() / 40.0));
    p.setBrush(QColor(0xF2, 0xC9, 0x4C));
    p.drawRoundedRect(chip, chip.width() / 6.0, chip.width() / 6.0);
    p.setPen(QPen(QColor(255, 255, 255, 200), r.height() / 10.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(r.left() + r.width() * 0.50, r.top() + r.height() * 0.40),
               QPointF(r.right() - r.width() * 0.12, r.top() + r.height() * 0.40));
    p.drawLine(QPointF(r.left() + r.width() * 0.50, r.top() + r.height() * 0.62),
               QPointF(r.right() - r.width() * 0.24, r.top() + r.height() * 0.62));
}

QPixmap TrayPixmap(int index, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    // For size 16 the card is 14.72 by 10.24 at (0.64, 2.88): wider than tall and centred
    // vertically.
    const QRectF card(size * 0.04, size * 0.18, size * 0.92, size * 0.64);
    // Index 1 adds a yellow disc with "!", index 2 is a grey card alone, and index 3 adds an
    // orange disc with two white bars; 0 and any other value give the blue card.
    switch (index) {
    case 1: {
        DrawCard(p, card, QColor(0xC6, 0x28, 0x28));
        const QRectF badge(size * 0.52, size * 0.46, size * 0.48, size * 0.48);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFF, 0xD5, 0x00));
        p.drawEllipse(badge);
        QFont f;
        f.setBold(true);
        // The glyph is 40% of the image, so it fits inside the disc, which is 48%.
        f.setPixelSize(static_cast<int>(size * 0.40));
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(badge, Qt::AlignCenter, QStringLiteral("!"));
        break;
    }
    case 2:
        DrawCard(p, card, QColor(0x90, 0x98, 0xA4));
        break;
    case 3: {
        DrawCard(p, card, QColor(0x7A, 0x8C, 0xA8));
        const QRectF badge(size * 0.50, size * 0.44, size * 0.50, size * 0.50);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xF0, 0x8A, 0x00));
        p.drawEllipse(badge);
        p.setBrush(Qt::white);
        const qreal w = badge.width() * 0.16, h = badge.height() * 0.50;
        // Each bar is 16% of the disc wide. The bars start 1.6 widths left of the centre and 0.6
        // widths right of it, leaving a gap of 1.2 widths between them.
        p.drawRect(QRectF(badge.center().x() - w * 1.6, badge.center().y() - h / 2, w, h));
        p.drawRect(QRectF(badge.center().x() + w * 0.6, badge.center().y() - h / 2, w, h));
        break;
    }
    default:
        DrawCard(p, card, QColor(0x1E, 0x5A, 0xA8));
        break;
    }
    return pm;
}

QPixmap PadlockPixmap(int index, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Index 0 is grey and any other index green; index 2 also adds the orange disc with "*".
    const QColor body = index == 0 ? QColor(0x70, 0x78, 0x84) : QColor(0x2E, 0x8B, 0x3E);
    const QRectF box(size * 0.18, size * 0.45, size * 0.64, size * 0.48);
    // The shackle: closed over the body when locked, swung open otherwise.
    QPainterPath shackle;
    // Locked, the shackle runs from 0.30 to 0.70, centred over the body, which spans 0.18 to 0.82.
    // Open, it shifts to start at 0.46, and its right leg stops at 0.36, above the body's top at
    // 0.45.
    const qreal sw = size * 0.40, sx = index == 0 ? size * 0.30 : size * 0.46;
    shackle.moveTo(sx, size * 0.47);
    shackle.lineTo(sx, size * 0.30);
    shackle.arcTo(QRectF(sx, size * 0.10, sw, sw * 0.9), 180, -180);
    shackle.lineTo(sx + sw, index == 0 ? size * 0.47 : size * 0.36);
    p.setPen(QPen(body.darker(120), size * 0.10, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // The shackle is drawn before the body, so the body covers its feet.
    p.drawPath(shackle);
    p.setPen(QPen(body.darker(150), size * 0.04));
    p.setBrush(body);
    p.drawRoundedRect(box, size * 0.08, size * 0.08);
    if (index == 2) {
        p.setPen(QPen(Qt::white, size * 0.03));
        p.setBrush(QColor(0xF0, 0x8A, 0x00));
        p.drawEllipse(QRectF(size * 0.52, size * 0.52, size * 0.46, size * 0.46));
        QFont f;
        f.setBold(true);
        f.setPixelSize(static_cast<int>(size * 0.36));
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(size * 0.52, size * 0.52, size * 0.46, size * 0.46), Qt::AlignCenter, QStringLiteral("*"));
    }
    return pm;
}
} // namespace

// Drawn once per run: the tray and the indicator change images every second
// or every keystroke.
QIcon TrayImage(int index) {
    // Out-of-range indexes are clamped, e.g. 7 shows image 3. An icon that is still null has not
    // been built yet.
    static QIcon cache[4];
    index = std::clamp(index, 0, 3);
    // Several sizes let the tray and menus pick the nearest one instead of scaling a single
    // pixmap.
    if (cache[index].isNull())
        for (int size : {16, 22, 24, 32, 48, 64})
            cache[index].addPixmap(TrayPixmap(index, size));
    return cache[index];
}

QIcon ChangeIndicatorImage(int index) {
    static QIcon cache[3];
    index = std::clamp(index, 0, 2);
    if (cache[index].isNull())
        for (int size : {16, 22, 32})
            cache[index].addPixmap(PadlockPixmap(index, size));
    return cache[index];
}

QIcon AppIcon() {
    return TrayImage(0);
}

QPixmap LogoPixmap() {
    QPixmap pm(200, 62);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    DrawCard(p, QRectF(4, 8, 66, 46), QColor(0x1E, 0x5A, 0xA8));
    QFont f;
    f.setBold(true);
    // The largest size at which the name fits beside the card, whatever the font.
    for (int px = 30; px > 10; --px) {
        f.setPixelSize(px);
        // The 116 limit leaves room inside the 122-pixel text box starting at 78. If no size from
        // 30 down to 11 fits, the loop ends with 11 set.
        if (QFontMetrics(f).horizontalAdvance(QStringLiteral("Varlisk3")) <= 116)
            break;
    }
    p.setFont(f);
    p.setPen(QColor(0x10, 0x3A, 0x78));
    p.drawText(QRectF(78, 4, 122, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Varlisk3"));
    QFont small;
    small.setPixelSize(11);
    p.setFont(small);
    p.setPen(QColor(0x30, 0x50, 0x80));
    // The subtitle sits in the lower band, from 40 to 58 of the image's 62 pixels, under the
    // name's box.
    p.drawText(QRectF(80, 40, 120, 18), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Tessera Sanitaria"));
    return pm;
}

} // namespace varlisk
