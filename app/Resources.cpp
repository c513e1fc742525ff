// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Resources.h"

#include "shell/Prompts.h"

#include "app/resources/qor16.xpm"
#include "app/resources/qor32.xpm"
#include "app/resources/qordoc16.xpm"
#include "app/resources/qordoc32.xpm"
#include "app/resources/toolbar.xpm"

#include <QPixmapCache>

// Supplies the document type's strings and file filter and the program's XPM images. The image
// getters go through Decoded, which looks in Qt's pixmap cache before it parses the XPM text.
const char kDocString[] = "QOR\n\nQOR\nQOR Files (*.kx)\n.KX\nQOR.Document\nQOR Document";

const CFileFilter& DocumentFilter() {
    static const CFileFilter filter = {QStringLiteral("QOR Files (*.kx)"), QStringLiteral("KX")};
    return filter;
}

namespace {

QPixmap Decoded(const char* const* xpm) {
    const QString key = QStringLiteral("qor-xpm-%1").arg(quintptr(xpm), 0, 16);
    QPixmap pixmap;
    // The array's address makes the key, so two images never share one. The cache may drop an
    // entry when it is full; the image is then decoded again.
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = QPixmap(xpm);
        QPixmapCache::insert(key, pixmap);
    }
    return pixmap;
}

} // namespace

QIcon AppIcon() {
    QIcon icon(Decoded(qor32_xpm));
    icon.addPixmap(Decoded(qor16_xpm));
    return icon;
}

QPixmap AppIcon(int size) {
    return size == 32 ? Decoded(qor32_xpm) : size == 16 ? Decoded(qor16_xpm) : QPixmap();
}

QPixmap DocIcon(int size) {
    return size == 32 ? Decoded(qordoc32_xpm) : size == 16 ? Decoded(qordoc16_xpm) : QPixmap();
}

QPixmap ToolBarStrip() {
    return Decoded(toolbar_xpm);
}
