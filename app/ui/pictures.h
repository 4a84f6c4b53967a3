// The program's pictures and icon: our own SVG drawings in the Qt resource file, rendered at the
// sizes the templates expect.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>

// Makes the resource file of the static library known to Qt; call once before the first window.
void InitUiResources();

// Pixel size of a bitmap resource; an empty size for an unknown ID.
QSize BitmapSize(int nID);
// "selected" or "not selected" for a drawing that shows one of two choices; else empty.
QString BitmapStateText(int nID);
// The bitmap rendered at its size; a null pixmap for an unknown ID or an unreadable drawing.
QPixmap LoadBitmapResource(int nID);
QIcon LoadIconResource(int nID);
