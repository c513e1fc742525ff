#include "view/BankPrinter.h"

// Placeholder until printing lands.
CBankPrinter::CBankPrinter(const CQORDoc& document) : m_Document(document) {}

int CBankPrinter::Paginate(QPainter&, const QRect&) {
    return m_nPages;
}

void CBankPrinter::DrawPage(QPainter&, const QRect&, int) const {}
