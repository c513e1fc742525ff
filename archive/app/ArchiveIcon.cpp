// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/app/ArchiveIcon.h"

#include <QPainter>
#include <QPainterPath>

// Paints the program's icon in the coordinates of a 64 x 64 design, scaled to the size asked for,
// and gathers a set of sizes into one QIcon.
QImage ArchiveIconImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Pen widths scale too: at size 16 the factor is 0.25, so the lens outline of width 4 comes
    // out one pixel wide.
    p.scale(size / 64.0, size / 64.0);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x5b, 0x6f, 0x8f));
    p.drawRoundedRect(QRectF(6, 14, 36, 42), 3, 3);
    p.setBrush(QColor(0x7f, 0x93, 0xb3));
    p.drawRoundedRect(QRectF(10, 10, 36, 42), 3, 3);
    p.setBrush(QColor(0xdf, 0xe6, 0xf2));
    p.setPen(QPen(QColor(0x39, 0x46, 0x5c), 2));
    p.drawRoundedRect(QRectF(14, 6, 36, 42), 3, 3);
    p.setPen(QPen(QColor(0x39, 0x46, 0x5c), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(20, 16), QPointF(44, 16));
    p.drawLine(QPointF(20, 23), QPointF(38, 23));
    p.drawLine(QPointF(20, 30), QPointF(42, 30));
    p.setBrush(QColor(255, 255, 255, 160));
    p.setPen(QPen(QColor(0x1d, 0x25, 0x33), 4));
    p.drawEllipse(QPointF(40, 40), 11, 11);
    p.setPen(QPen(QColor(0x1d, 0x25, 0x33), 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(48, 48), QPointF(58, 58));
    return image;
}

QIcon ArchiveIcon() {
    QIcon icon;
    // Each size is painted anew, not shrunk from a larger one, so its edges are smoothed for its
    // own pixels.
    for (int size : {16, 22, 24, 32, 48, 64, 128})
        icon.addPixmap(QPixmap::fromImage(ArchiveIconImage(size)));
    return icon;
}
