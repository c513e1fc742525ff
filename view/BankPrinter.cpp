// SPDX-License-Identifier: GPL-3.0-or-later
#include "view/BankPrinter.h"

#include "document/QORDoc.h"
#include "model/ItemAddress.h"
#include "model/ItemName.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Header (title and a gap) and footer (a gap and the page number), in lines.
constexpr int kHeaderLines = 2;
constexpr int kFooterLines = 2;
// Names fit whole up to the width the image stores them in.
constexpr int kNameChars = 16;
// Between two columns, in characters.
constexpr int kGutterChars = 4;
// A block split across columns leaves at least this many of its lines
// behind, so that a kit never ends a column with its heading alone.
constexpr int kMinSplitLines = 4;
constexpr qreal kPointSize = 10.0;
// Two columns only at a size still comfortable to read; one column shrinks
// as far as it must.
constexpr qreal kSmallestTwoColumnSize = 8.0;
constexpr qreal kSmallestPointSize = 3.0;

QFont ListingFont() {
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSizeF(kPointSize);
    return font;
}

QString BankTitle(int bank) {
    return QStringLiteral("User %1").arg(bank + 1);
}

} // namespace

CBankPrinter::CBankPrinter(const CQORDoc& document) : m_Document(document) {}

QRect CBankPrinter::PageRect(const QPainter& painter) {
    return painter.window();
}

QString CBankPrinter::PrintableName(const std::string& name) {
    QString text = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    for (QChar& c : text)
        if (ItemName::IsControl(c.unicode()))
            c = QChar::ReplacementCharacter;
    return text;
}

std::vector<CBankPrinter::Block> CBankPrinter::BankBlocks(int b) const {
    std::vector<Block> blocks;
    for (const CItemAddress& item : CItemAddress::InTreeOrder(static_cast<std::size_t>(b))) {
        if (item.IsHeading())
            blocks.emplace_back();
        blocks.back().push_back(Line{item.IsHeading() ? 0 : 2,
                                     QString::fromStdString(item.ToString()),
                                     PrintableName(item.NameIn(m_Document.m_Banks))});
    }
    return blocks;
}

// Never draw outside what the painter can reach, whatever rectangle the
// caller measured.
QRect CBankPrinter::Area(const QPainter& painter, const QRect& pageRect) const {
    const QRect window = painter.window();
    if (!pageRect.isValid())
        return window;
    const QRect area = pageRect.intersected(window);
    return area.isValid() ? area : window;
}

int CBankPrinter::RowsPerPage(const QRect& area) const {
    return static_cast<int>(std::floor(area.height() / m_LineHeight));
}

// The largest size up to the usual one at which the columns fit across and
// the page holds at least one line of listing; false when even the smallest
// does not (the font is then left at the smallest tried).
bool CBankPrinter::ChooseFont(QPainter& painter, const QRect& area, int columns,
                              qreal smallest) {
    m_Font = ListingFont();
    for (qreal size = kPointSize;; size *= 0.9) {
        m_Font.setPointSizeF(size);
        const QFontMetricsF metrics(m_Font, painter.device());
        m_CharWidth = metrics.horizontalAdvance(QLatin1Char('M'));
        m_LineHeight = metrics.lineSpacing();
        const int chars = columns * m_nColumnChars + (columns - 1) * kGutterChars;
        const bool fitsWidth = m_CharWidth * chars <= area.width();
        const bool fitsHeight = m_LineHeight * (kHeaderLines + 1 + kFooterLines) <= area.height();
        if (fitsWidth && fitsHeight)
            return true;
        if (size * 0.9 < smallest)
            return false;
    }
}

int CBankPrinter::Paginate(QPainter& painter, const QRect& pageRect) {
    const QRect area = Area(painter, pageRect);
    const int banks = static_cast<int>(m_Document.m_Banks.size());
    std::vector<std::vector<Block>> listing;
    int addressChars = 0;
    for (int b = 0; b < banks; ++b) {
        listing.push_back(BankBlocks(b));
        for (const Block& block : listing.back())
            for (const Line& line : block)
                addressChars =
                    std::max(addressChars, line.indent + static_cast<int>(line.address.size()));
    }
    m_nNameColumn = addressChars + 2;
    m_nColumnChars = m_nNameColumn + kNameChars;

    m_nColumns = 2;
    if (!ChooseFont(painter, area, 2, kSmallestTwoColumnSize)) {
        m_nColumns = 1;
        ChooseFont(painter, area, 1, kSmallestPointSize);
    }
    m_TitleFont = m_Font;
    m_TitleFont.setBold(true);
    const int rows = std::max(1, RowsPerPage(area) - kHeaderLines - kFooterLines);

    m_Pages.clear();
    for (int b = 0; b < banks; ++b) {
        m_Pages.push_back(Page{b, {{}}});
        const auto column = [this]() -> std::vector<Line>& { return m_Pages.back().columns.back(); };
        const auto nextColumn = [this, b] {
            if (static_cast<int>(m_Pages.back().columns.size()) < m_nColumns)
                m_Pages.back().columns.emplace_back();
            else
                m_Pages.push_back(Page{b, {{}}});
        };
        for (const Block& block : listing[static_cast<std::size_t>(b)]) {
            const int size = static_cast<int>(block.size());
            if (!column().empty()) {
                // A gap before the block, unless the block goes to the next
                // column: whole if it fits one, or when too little of it
                // would stay behind.
                const int room = rows - static_cast<int>(column().size()) - 1;
                if ((size > room && size <= rows) || room < kMinSplitLines)
                    nextColumn();
                else
                    column().push_back(Line{});
            }
            for (const Line& line : block) {
                if (static_cast<int>(column().size()) >= rows)
                    nextColumn();
                column().push_back(line);
            }
        }
    }
    if (m_Pages.empty())
        m_Pages.push_back(Page{});
    return GetPageCount();
}

void CBankPrinter::DrawPage(QPainter& painter, const QRect& pageRect, int page) const {
    if (page < 1 || page > GetPageCount())
        return;
    const Page& content = m_Pages[static_cast<std::size_t>(page - 1)];
    const QRectF area = Area(painter, pageRect);
    painter.save();
    painter.setClipRect(area);
    painter.setPen(Qt::black);

    const auto row = [&](int index) {
        return QRectF(area.left(), area.top() + index * m_LineHeight, area.width(), m_LineHeight);
    };
    const auto drawFitted = [&painter](const QRectF& rect, const QString& text, int flags) {
        const QFontMetricsF metrics(painter.font(), painter.device());
        painter.drawText(rect, flags | Qt::TextSingleLine,
                         metrics.elidedText(text, Qt::ElideRight, rect.width()));
    };

    // Header: the title on the left, the bank on the right, a rule below.
    painter.setFont(m_TitleFont);
    QString title = m_Document.GetTitle();
    if (title.isEmpty())
        title = QStringLiteral("Untitled");
    const QString bank = BankTitle(content.bank);
    const qreal bankWidth =
        std::min(QFontMetricsF(m_TitleFont, painter.device()).horizontalAdvance(bank),
                 area.width() / 2);
    const QRectF header = row(0);
    drawFitted(header.adjusted(0, 0, -(bankWidth + 2 * m_CharWidth), 0), title,
               Qt::AlignLeft | Qt::AlignVCenter);
    drawFitted(header.adjusted(header.width() - bankWidth, 0, 0, 0), bank,
               Qt::AlignRight | Qt::AlignVCenter);
    const qreal rule = area.top() + 1.5 * m_LineHeight;
    painter.drawLine(QPointF(area.left(), rule), QPointF(area.right(), rule));

    // Each column takes an equal share of the width, less the gutter.
    painter.setFont(m_Font);
    const qreal pitch = area.width() / m_nColumns;
    const qreal width = m_nColumns > 1 ? pitch - kGutterChars * m_CharWidth : pitch;
    const qreal nameLeft = m_nNameColumn * m_CharWidth;
    for (std::size_t c = 0; c < content.columns.size(); ++c) {
        const qreal left = area.left() + static_cast<qreal>(c) * pitch;
        const std::vector<Line>& lines = content.columns[c];
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const Line& line = lines[i];
            if (line.address.isEmpty())
                continue;
            const QRectF rect = row(kHeaderLines + static_cast<int>(i));
            const qreal indent = line.indent * m_CharWidth;
            drawFitted(QRectF(left + indent, rect.top(), nameLeft - indent, rect.height()),
                       line.address, Qt::AlignLeft | Qt::AlignVCenter);
            drawFitted(QRectF(left + nameLeft, rect.top(), width - nameLeft, rect.height()),
                       line.text, Qt::AlignLeft | Qt::AlignVCenter);
        }
    }

    const int lastRow = RowsPerPage(area.toRect()) - 1;
    drawFitted(row(std::max(lastRow, 0)),
               QStringLiteral("Page %1 of %2").arg(page).arg(GetPageCount()),
               Qt::AlignHCenter | Qt::AlignVCenter);
    painter.restore();
}
