#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class CQORDoc;
class QPainter;

// Lays the document's names out on printed pages: a header with the title,
// then per bank its groups with their sounds, then its kits, numbered as in
// the tree, with page numbers.
class CBankPrinter {
public:
    explicit CBankPrinter(const CQORDoc& document);

    // Splits the listing into pages of pageRect (device coordinates of
    // painter); returns the page count (at least 1).
    int Paginate(QPainter& painter, const QRect& pageRect);
    // Draws page (1-based) after Paginate.
    void DrawPage(QPainter& painter, const QRect& pageRect, int page) const;

    int GetPageCount() const { return m_nPages; }
    // The area of the page a painter on a printer draws on: its whole window.
    static QRect PageRect(const QPainter& painter);

    // Addresses as the command-line tool writes them, numbered from 1.
    static QString GroupAddress(int bank, int group);
    static QString SoundAddress(int bank, int group, int sound);
    static QString KitAddress(int bank, int kit);
    // A record's name as printed: its bytes as Latin-1, control bytes shown
    // as the replacement character.
    static QString PrintableName(const std::string& name);

private:
    struct Line {
        int indent = 0;  // in characters
        QString address; // empty for a bank heading or a blank line
        QString text;    // the name, or the heading
        bool heading = false;
    };

    std::vector<Line> BuildBlocks(std::vector<int>& blockStarts) const;
    QRect Area(const QPainter& painter, const QRect& pageRect) const;

    const CQORDoc& m_Document;
    int m_nPages = 1;
    std::vector<std::vector<Line>> m_Pages;
    QFont m_Font;
    QFont m_TitleFont;
    int m_nNameColumn = 0; // characters from the left edge
    qreal m_LineHeight = 0;
    qreal m_CharWidth = 0;
};
