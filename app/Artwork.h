// Artwork.h - the program's own pictures, drawn at run time: icon 128 and
// banner bitmap 161. No image files to ship, and they stay sharp at any
// scale factor.
#pragma once

#include <QIcon>
#include <QPixmap>

// Icon 128: an interface box with a bus signal, in the program's blue.
QPixmap IconPixmap(int size);
QIcon AppIcon();

// Bitmap 161: the banner across the main window, sized in pixels.
QPixmap BannerPixmap(const QSize &size);
