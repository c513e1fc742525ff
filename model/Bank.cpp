// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/Bank.h"

// Constructs and destroys a bank; its members set themselves up.
CBank::CBank() = default;

CBank::~CBank() = default;
