#pragma once

#include <QRect>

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

private:
    const CQORDoc& m_Document;
    int m_nPages = 1;
};
