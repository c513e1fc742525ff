#include "model/Group.h"

CGroup::CGroup() {
    m_Name = "";
}

CGroup::~CGroup() = default;
