// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The shared comparisons as gtest assertions, so a failure names the first
// differing byte or member.

#include "tests/common/TestBanks.h"
#include "tests/common/TestFiles.h"

#include <gtest/gtest.h>

namespace qortest {

inline ::testing::AssertionResult SameBytes(const Bytes& actual, const Bytes& expected) {
    const std::string difference = BytesDiffer(actual, expected);
    if (difference.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << difference;
}

// Every stored member of a against b (see BanksDiffer).
inline ::testing::AssertionResult SameModel(const CBankArray& a, const CBankArray& b,
                                            bool cutNames = false) {
    const std::string difference = BanksDiffer(a, b, cutNames);
    if (difference.empty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << difference;
}

} // namespace qortest
