// SPDX-License-Identifier: GPL-3.0-or-later
// The loader refuses incomplete images without touching the banks or the
// file, and a stream failure anywhere in reading or writing surfaces as the
// stream's own CFileException.

#include "CoreTestSupport.h"

#include "base/File.h"

#include <cerrno>
#include <set>

using namespace coretest;

namespace {

struct ShortRow {
    const char* label;
    std::size_t size;
    const char* message; // after "<path> "
};
void PrintTo(const ShortRow& row, std::ostream* os) {
    *os << row.label;
}
const ShortRow kShort[] = {
    {"Empty", 0, "is not a complete sound RAM image: 0 bytes, at least 261,992 expected."},
    {"OneByte", 1, "is not a complete sound RAM image: 1 byte, at least 261,992 expected."},
    {"HundredBytes", 100,
     "is not a complete sound RAM image: 100 bytes, at least 261,992 expected."},
    {"OneHeader", 16, "is not a complete sound RAM image: 16 bytes, at least 261,992 expected."},
    {"ThreeBlocks", 0x30000,
     "is not a complete sound RAM image: 196,608 bytes, at least 261,992 expected."},
    {"OneByteShort", 261991,
     "is not a complete sound RAM image: 261,991 bytes, at least 261,992 expected."},
};

class ShortImage : public ::testing::TestWithParam<ShortRow> {
protected:
    void SetUp() override {
        FillRandom(*m_Banks, 21);
        m_Before = WriteToMemory(*m_Banks);
    }
    void ExpectRefused(const CFileException& e, const std::string& path) {
        EXPECT_EQ(e.GetOperation(), CFileException::Operation::Format);
        EXPECT_EQ(e.GetPath(), path);
        EXPECT_EQ(std::string(e.what()), path + " " + GetParam().message);
        EXPECT_TRUE(SameBytes(WriteToMemory(*m_Banks), m_Before)) << "banks changed";
    }
    std::unique_ptr<CBankArray> m_Banks = NewBanks();
    Bytes m_Before;
};

TEST_P(ShortImage, FileIsRefusedAndNothingChanges) {
    TempDir dir;
    const std::string path = dir / "short image.kx";
    const Bytes content = RandomBytes(GetParam().size, 22);
    WriteFileBytes(path, content);
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    try {
        LoadImageFile(path, *m_Banks);
        FAIL() << "loaded";
    } catch (const CFileException& e) {
        ExpectRefused(e, path);
    }
    struct stat after;
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_TRUE(SameBytes(ReadFileBytes(path), content)) << "file changed";
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_P(ShortImage, BytesAreRefused) {
    try {
        LoadImageBytes("memory image", RandomBytes(GetParam().size, 23), *m_Banks);
        FAIL() << "loaded";
    } catch (const CFileException& e) {
        ExpectRefused(e, "memory image");
    }
}

// Called directly, the in-memory reader and writer check the length they are
// given: neither reads nor writes past a buffer shorter than the layout.
TEST_P(ShortImage, InMemoryReaderAndWriterRefuseAShortBuffer) {
    const Bytes content = RandomBytes(GetParam().size, 26);
    EXPECT_THROW(ReadCompleteRamImage(content, *m_Banks), std::length_error);
    EXPECT_TRUE(SameBytes(WriteToMemory(*m_Banks), m_Before)) << "banks changed";
    Bytes target = content;
    EXPECT_THROW(WriteCompleteRamImage(target, *m_Banks), std::length_error);
    EXPECT_TRUE(SameBytes(target, content)) << "buffer changed";
}

INSTANTIATE_TEST_SUITE_P(Loader, ShortImage, ::testing::ValuesIn(kShort),
                         [](const auto& info) { return std::string(info.param.label); });

// Complete files, of any length from the layout's end on, load in full.
TEST(Loader, CompleteFilesOfAnyLengthLoad) {
    TempDir dir;
    for (std::size_t size : {261992u, 262144u, 300000u}) {
        const Bytes content = RandomBytes(size, 24, 10);
        const std::string path = dir / ("image" + std::to_string(size) + ".kx");
        WriteFileBytes(path, content);
        auto loaded = NewBanks();
        FillRandom(*loaded, 25);
        LoadImageFile(path, *loaded);
        auto expected = NewBanks();
        ReadFromMemory(content, *expected);
        EXPECT_TRUE(SameModel(*loaded, *expected)) << size;
        EXPECT_TRUE(SameBytes(ReadFileBytes(path), content)) << "file changed";
    }
}

// The size a file reports is only a hint: procfs reports 0 for files that
// hold bytes. All of them are read, and counted in the refusal.
TEST(Loader, ReadsPastAReportedSizeOfZero) {
    const std::string path = "/proc/self/cmdline";
    const std::size_t size = ReadFileBytes(path).size();
    ASSERT_GT(size, 1u);
    try {
        LoadImageFile(path, *NewBanks());
        FAIL() << "loaded";
    } catch (const CFileException& e) {
        EXPECT_EQ(std::string(e.what()),
                  path + " is not a complete sound RAM image: " + std::to_string(size) +
                      " bytes, at least 261,992 expected.");
    }
}

// A stream over memory whose Nth call (counting reads, writes and seeks)
// fails the way a disk does.
class FailingStream : public CByteStream {
public:
    enum class Call { Read, Write, Seek };
    FailingStream(Bytes bytes, long failOn) : m_Memory(std::move(bytes)), m_FailOn(failOn) {}

    std::size_t Read(void* buffer, std::size_t count) override {
        Count(Call::Read, CFileException::Operation::Read);
        return m_Memory.Read(buffer, count);
    }
    void Write(const void* buffer, std::size_t count) override {
        Count(Call::Write, CFileException::Operation::Write);
        m_Memory.Write(buffer, count);
    }
    void Seek(std::uint64_t offset) override {
        Count(Call::Seek, CFileException::Operation::Seek);
        m_Memory.Seek(offset);
    }

    long Calls() const { return m_Calls; }
    Call Failed() const { return m_Failed; }

private:
    void Count(Call call, CFileException::Operation operation) {
        if (++m_Calls == m_FailOn) {
            m_Failed = call;
            throw CFileException(operation, "failing stream", EIO);
        }
    }
    CMemFile m_Memory;
    long m_FailOn;
    long m_Calls = 0;
    Call m_Failed = Call::Read;
};

// One call per field and one seek for each later block:
// 4 x (header + 8 group names + 64 x 2 sound fields + 2 kit fields + 128 x 2
// drum fields) + 3 seeks.
constexpr long kCallsPerImage = 4 * (1 + 8 + 128 + 2 + 256) + 3;

CFileException::Operation OperationOf(FailingStream::Call call) {
    switch (call) {
    case FailingStream::Call::Read:
        return CFileException::Operation::Read;
    case FailingStream::Call::Write:
        return CFileException::Operation::Write;
    case FailingStream::Call::Seek:
        break;
    }
    return CFileException::Operation::Seek;
}

struct FaultRow {
    const char* label;
    bool write;
};
void PrintTo(const FaultRow& row, std::ostream* os) {
    *os << row.label;
}

class StreamFault : public ::testing::TestWithParam<FaultRow> {
protected:
    void Run(FailingStream& stream, CBankArray& banks) {
        if (GetParam().write)
            WriteRamImage(stream, banks);
        else
            ReadRamImage(stream, banks);
    }
};

TEST_P(StreamFault, EveryFailingCallSurfacesAsItsException) {
    const Bytes image = RandomBytes(262144, 26);
    auto banks = NewBanks();
    FillRandom(*banks, 27);
    {
        FailingStream counting(image, -1);
        Run(counting, *banks);
        ASSERT_EQ(counting.Calls(), kCallsPerImage);
    }
    std::set<FailingStream::Call> failed;
    for (long n = 1; n <= kCallsPerImage; ++n) {
        FailingStream stream(image, n);
        try {
            Run(stream, *banks);
            FAIL() << "call " << n << " failed silently";
        } catch (const CFileException& e) {
            // The stream's own exception, unchanged.
            EXPECT_EQ(e.GetError(), EIO);
            EXPECT_EQ(e.GetPath(), "failing stream");
            EXPECT_EQ(e.GetOperation(), OperationOf(stream.Failed()));
            EXPECT_NE(std::string(e.what()).find("Input/output error"), std::string::npos);
        }
        // Nothing more is attempted once the stream has failed.
        ASSERT_EQ(stream.Calls(), n);
        failed.insert(stream.Failed());
    }
    using C = FailingStream::Call;
    EXPECT_EQ(failed,
              (GetParam().write ? std::set<C>{C::Write, C::Seek} : std::set<C>{C::Read, C::Seek}));
}

INSTANTIATE_TEST_SUITE_P(Loader, StreamFault,
                         ::testing::Values(FaultRow{"Reading", false}, FaultRow{"Writing", true}),
                         [](const auto& info) { return std::string(info.param.label); });

} // namespace
