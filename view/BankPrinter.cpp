#include "view/BankPrinter.h"

#include "document/QORDoc.h"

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
constexpr qreal kPointSize = 10.0;
constexpr qreal kSmallestPointSize = 3.0;

QFont ListingFont() {
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSizeF(kPointSize);
    return font;
}

} // namespace

CBankPrinter::CBankPrinter(const CQORDoc& document) : m_Document(document) {}

QRect CBankPrinter::PageRect(const QPainter& painter) {
    return painter.window();
}

QString CBankPrinter::GroupAddress(int bank, int group) {
    return QStringLiteral("U%1.G%2").arg(bank + 1).arg(group + 1);
}

QString CBankPrinter::SoundAddress(int bank, int group, int sound) {
    return QStringLiteral("U%1.G%2.S%3").arg(bank + 1).arg(group + 1).arg(sound + 1);
}

QString CBankPrinter::KitAddress(int bank, int kit) {
    return QStringLiteral("U%1.K%2").arg(bank + 1).arg(kit + 1);
}

QString CBankPrinter::PrintableName(const std::string& name) {
    QString text = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            c = QChar::ReplacementCharacter;
    }
    return text;
}

// The listing as blocks kept together on a page where they fit: a bank's
// heading with its first group, each further group with its sounds, the kits.
std::vector<CBankPrinter::Line> CBankPrinter::BuildBlocks(std::vector<int>& blockStarts) const {
    std::vector<Line> lines;
    blockStarts.clear();
    for (int b = 0; b < static_cast<int>(m_Document.m_Banks.size()); ++b) {
        const CBank& bank = m_Document.m_Banks[b];
        blockStarts.push_back(static_cast<int>(lines.size()));
        if (b > 0)
            lines.push_back(Line{}); // a gap between the banks, dropped at a page's top
        lines.push_back(Line{0, QString(), QStringLiteral("User %1").arg(b + 1), true});
        for (int g = 0; g < static_cast<int>(bank.m_Groups.size()); ++g) {
            const CGroup& group = bank.m_Groups[g];
            if (g > 0)
                blockStarts.push_back(static_cast<int>(lines.size()));
            lines.push_back(Line{2, GroupAddress(b, g), PrintableName(group.m_Name), false});
            for (int s = 0; s < static_cast<int>(group.m_Sounds.size()); ++s)
                lines.push_back(
                    Line{4, SoundAddress(b, g, s), PrintableName(group.m_Sounds[s].m_Name), false});
        }
        blockStarts.push_back(static_cast<int>(lines.size()));
        for (int k = 0; k < static_cast<int>(bank.m_Kits.size()); ++k)
            lines.push_back(Line{2, KitAddress(b, k), PrintableName(bank.m_Kits[k].m_Name), false});
    }
    blockStarts.push_back(static_cast<int>(lines.size()));
    return lines;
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

int CBankPrinter::Paginate(QPainter& painter, const QRect& pageRect) {
    const QRect area = Area(painter, pageRect);
    std::vector<int> starts;
    const std::vector<Line> lines = BuildBlocks(starts);

    int addressColumns = 0;
    for (const Line& line : lines)
        addressColumns =
            std::max(addressColumns, line.indent + static_cast<int>(line.address.size()));
    m_nNameColumn = addressColumns + 2;

    // The largest size up to the usual one at which a full-width name fits
    // beside its address and the page holds at least one line of listing.
    m_Font = ListingFont();
    for (qreal size = kPointSize;; size *= 0.9) {
        m_Font.setPointSizeF(size);
        const QFontMetricsF metrics(m_Font, painter.device());
        m_CharWidth = metrics.horizontalAdvance(QLatin1Char('M'));
        m_LineHeight = metrics.lineSpacing();
        const bool fitsWidth = m_CharWidth * (m_nNameColumn + kNameChars) <= area.width();
        const bool fitsHeight = m_LineHeight * (kHeaderLines + 1 + kFooterLines) <= area.height();
        if ((fitsWidth && fitsHeight) || size * 0.9 < kSmallestPointSize)
            break;
    }
    m_TitleFont = m_Font;
    m_TitleFont.setBold(true);

    const int linesPerPage =
        std::max(1, static_cast<int>(std::floor(area.height() / m_LineHeight)) - kHeaderLines -
                        kFooterLines);

    m_Pages.assign(1, {});
    for (std::size_t block = 0; block + 1 < starts.size(); ++block) {
        const int begin = starts[block];
        const int end = starts[block + 1];
        if (!m_Pages.back().empty() &&
            static_cast<int>(m_Pages.back().size()) + (end - begin) > linesPerPage)
            m_Pages.emplace_back();
        for (int i = begin; i < end; ++i) {
            const Line& line = lines[static_cast<std::size_t>(i)];
            if (static_cast<int>(m_Pages.back().size()) >= linesPerPage)
                m_Pages.emplace_back();
            const bool blank = line.address.isEmpty() && line.text.isEmpty();
            if (blank && m_Pages.back().empty())
                continue;
            m_Pages.back().push_back(line);
        }
    }
    m_nPages = static_cast<int>(m_Pages.size());
    return m_nPages;
}

void CBankPrinter::DrawPage(QPainter& painter, const QRect& pageRect, int page) const {
    if (page < 1 || page > static_cast<int>(m_Pages.size()))
        return;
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

    painter.setFont(m_TitleFont);
    QString title = m_Document.GetTitle();
    if (title.isEmpty())
        title = QStringLiteral("Untitled");
    drawFitted(row(0), title, Qt::AlignLeft | Qt::AlignVCenter);
    const qreal rule = area.top() + 1.5 * m_LineHeight;
    painter.drawLine(QPointF(area.left(), rule), QPointF(area.right(), rule));

    const std::vector<Line>& lines = m_Pages[static_cast<std::size_t>(page - 1)];
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        const QRectF rect = row(kHeaderLines + static_cast<int>(i));
        const qreal indent = line.indent * m_CharWidth;
        if (line.heading) {
            painter.setFont(m_TitleFont);
            drawFitted(rect.adjusted(indent, 0, 0, 0), line.text, Qt::AlignLeft | Qt::AlignVCenter);
            continue;
        }
        painter.setFont(m_Font);
        const qreal nameLeft = m_nNameColumn * m_CharWidth;
        drawFitted(QRectF(rect.left() + indent, rect.top(), nameLeft - indent, rect.height()),
                   line.address, Qt::AlignLeft | Qt::AlignVCenter);
        drawFitted(rect.adjusted(nameLeft, 0, 0, 0), line.text, Qt::AlignLeft | Qt::AlignVCenter);
    }

    painter.setFont(m_Font);
    const int lastRow = static_cast<int>(std::floor(area.height() / m_LineHeight)) - 1;
    drawFitted(row(std::max(lastRow, 0)), QStringLiteral("Page %1 of %2").arg(page).arg(m_nPages),
               Qt::AlignHCenter | Qt::AlignVCenter);
    painter.restore();
}
