// SPDX-License-Identifier: GPL-3.0-or-later
// Printing linked into the program instead of loaded from its module, for a
// program that links the module's code itself (the in-process tests).
#include "view/print/PrintSupport.h"

namespace {

[[maybe_unused]] const bool s_bLinked = (AfxLinkPrintSupport(&QorPrintSupport), true);

} // namespace
