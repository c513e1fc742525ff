// SPDX-License-Identifier: GPL-3.0-or-later
// The scalable icons are the 32x32 pixel art: each square of the SVG, drawn
// as a desktop draws it at 32 pixels, gives the XPM's pixel.
#include <QColor>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QXmlStreamReader>

// Rasterises each SVG icon by hand, with no SVG renderer, and compares the result with its XPM
// pixel by pixel. The data rows name the file pairs. The test paints the rect elements in document
// order, so a later one covers an earlier one, and passes over elements other than svg and rect.
class TestIcons : public QObject {
    Q_OBJECT
private slots:
    void scalableIconIsThePixelArt_data();
    void scalableIconIsThePixelArt();
};

void TestIcons::scalableIconIsThePixelArt_data() {
    QTest::addColumn<QString>("svg");
    QTest::addColumn<QString>("xpm");
    QTest::newRow("application") << "qor.svg" << "qor32.xpm";
    QTest::newRow("document") << "qordoc.svg" << "qordoc32.xpm";
}

void TestIcons::scalableIconIsThePixelArt() {
    QFETCH(QString, svg);
    QFETCH(QString, xpm);
    const QString folder = QStringLiteral(QOR_SOURCE_DIR "/app/resources/");
    const QImage art = QImage(folder + xpm).convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(art.size(), QSize(32, 32));

    QFile file(folder + svg);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QImage drawn(32, 32, QImage::Format_ARGB32);
    // Starts fully transparent, so a square that no rect covers counts as transparent in the
    // comparison below.
    drawn.fill(Qt::transparent);
    QXmlStreamReader xml(&file);
    bool sized = false;
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        if (xml.name() == u"svg") {
            // With a viewBox of 32 units one unit is one pixel, so rect coordinates serve as pixel
            // indexes unscaled.
            QCOMPARE(a.value("viewBox").toString(), QString("0 0 32 32"));
            sized = true;
        } else if (xml.name() == u"rect") {
            const int x = a.value("x").toInt(), y = a.value("y").toInt();
            const int w = a.value("width").toInt(), h = a.value("height").toInt();
            const QColor colour(a.value("fill").toString());
            // Must come before the painting, which trusts these bounds. toInt() gives 0 for a
            // missing or fractional number: a rect without a width fails here, while one without x
            // starts at column 0.
            QVERIFY2(colour.isValid() && w > 0 && h > 0 && x >= 0 && y >= 0 && x + w <= 32 &&
                         y + h <= 32,
                     qPrintable(QString("rect at %1,%2").arg(x).arg(y)));
            for (int row = y; row < y + h; ++row)
                for (int column = x; column < x + w; ++column)
                    drawn.setPixel(column, row, colour.rgba());
        }
    }
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QVERIFY(sized);
    // Two fully transparent pixels match whatever colour bits they carry; otherwise all four
    // channels must agree.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            QVERIFY2(drawn.pixel(x, y) == art.pixel(x, y) ||
                         (qAlpha(drawn.pixel(x, y)) == 0 && qAlpha(art.pixel(x, y)) == 0),
                     qPrintable(QString("%1 at %2,%3").arg(svg).arg(x).arg(y)));
}

QTEST_GUILESS_MAIN(TestIcons)
#include "tst_icons.moc"
