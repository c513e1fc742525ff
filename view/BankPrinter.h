// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class CQORDoc;
class QPainter;

// Lays the document's names out on printed pages for reading: every bank
// starts a page; its groups with their sounds, then its kits with their
// drums, flow down two columns (one on a page too narrow for two), each name
// beside its address as the command-line tool writes it. Every page has a
// header with the document's title and the bank, and its page number.
class CBankPrinter {
public:
    explicit CBankPrinter(const CQORDoc& document);

    // Splits the listing into pages of pageRect (device coordinates of
    // painter); returns the page count (at least 1).
    int Paginate(QPainter& painter, const QRect& pageRect);
    // Draws page (1-based) after Paginate.
    void DrawPage(QPainter& painter, const QRect& pageRect, int page) const;

    int GetPageCount() const { return static_cast<int>(m_Pages.size()); }
    // Columns per page after Paginate: 2, or 1 on a narrow page.
    int GetColumnCount() const { return m_nColumns; }
    // The area of the page a painter on a printer draws on: its whole window.
    static QRect PageRect(const QPainter& painter);

    // A record's name as printed: its bytes as Latin-1, control bytes shown
    // as the replacement character.
    static QString PrintableName(const std::string& name);

private:
    struct Line {
        int indent = 0;  // in characters
        QString address; // empty for the gap between two blocks
        QString text;
    };
    // Lines kept together in a column where they fit: a group with its
    // sounds, a kit with its drums.
    using Block = std::vector<Line>;
    struct Page {
        int bank = 0;
        std::vector<std::vector<Line>> columns;
    };

    std::vector<Block> BankBlocks(int bank) const;
    bool ChooseFont(QPainter& painter, const QRect& area, int columns, qreal smallest);
    QRect Area(const QPainter& painter, const QRect& pageRect) const;
    int RowsPerPage(const QRect& area) const;

    const CQORDoc& m_Document;
    std::vector<Page> m_Pages;
    QFont m_Font;
    QFont m_TitleFont;
    int m_nColumns = 1;
    int m_nNameColumn = 0; // characters from a column's left edge
    int m_nColumnChars = 0;
    qreal m_LineHeight = 0;
    qreal m_CharWidth = 0;
};
