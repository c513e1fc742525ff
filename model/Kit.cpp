#include "model/Kit.h"

CKit::CKit() {
    // The image reader fills the block; zeros until then.
    m_KitData.fill(0);
}

CKit::~CKit() = default;
