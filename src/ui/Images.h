#pragma once

// The program's pictures, drawn at run time so they scale and need no image
// plug-in: tray images, change indicator, window icon, about-box logo.

#include <QIcon>
#include <QPixmap>

namespace varlisk {

// 0 reading, 1 device error, 2 unused (idle card), 3 suspended.
QIcon TrayImage(int index);
// 0 locked, 1 editable with nothing pending, 2 editable with unsaved changes.
QIcon ChangeIndicatorImage(int index);
QIcon AppIcon();
// 200 x 62.
QPixmap LogoPixmap();

} // namespace varlisk
