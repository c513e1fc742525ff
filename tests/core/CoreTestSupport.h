// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers shared by the core tests: a temporary folder, real files, random
// models and images, and byte-exact comparison of two models.

#include "document/core/ImageFile.h"
#include "document/core/RamImage.h"
#include "base/MemFile.h"
#include "model/Bank.h"
#include "tests/common/GTestChecks.h"
#include "tests/common/TestBanks.h"
#include "tests/common/TestFiles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace coretest {

using qortest::Bytes;
using qortest::Exists;
using qortest::FillRandom;
using qortest::NewBanks;
using qortest::RandomBytes;
using qortest::ReadFileBytes;
using qortest::SameBytes;
using qortest::SameModel;
using qortest::TempDir;
using qortest::WriteFileBytes;

// The layout as WriteRamImage puts it into an empty stream.
inline Bytes WriteToMemory(const CBankArray& banks) {
    CMemFile memory;
    WriteRamImage(memory, banks);
    return memory.Detach();
}

inline void ReadFromMemory(const Bytes& bytes, CBankArray& banks) {
    CMemFile memory(bytes);
    ReadRamImage(memory, banks);
}

} // namespace coretest
