// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/engine/BlockIndex.h"

#include "document/core/RamImage.h"
#include "base/FileException.h"
#include "archive/engine/ArchiveWalk.h"
#include "archive/engine/WorkPool.h"

#define XXH_INLINE_ALL
#if defined(__x86_64__) && defined(__GNUC__)
// The AVX2 loop compiled beside the baseline one, for machines that have it.
#define XXH_DISPATCH_AVX2 1
#define XXH_TARGET_AVX2 __attribute__((__target__("avx2")))
#define XXH_ACC_ALIGN 32 // the accumulators as the AVX2 loop loads them
#include <cpuid.h>
#include <immintrin.h>
#endif
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <sys/mman.h>
#include <utility>

using Kind = CItemAddress::Kind;

namespace ItemContent {

std::size_t Size(Kind kind) {
    switch (kind) {
    case Kind::Group:
        return CGroup::kSoundCount * CSound::kDataSize;
    case Kind::Sound:
        return CSound::kDataSize;
    case Kind::Kit:
        return CKit::kDataSize + CKit::kDrumCount * CDrum::kDataSize;
    case Kind::Drum:
        return CDrum::kDataSize;
    }
    return 0;
}

const std::vector<CItemAddress>& ItemsOf(Kind kind) {
    static const std::array<std::vector<CItemAddress>, 4> lists = [] {
        std::array<std::vector<CItemAddress>, 4> all;
        for (const CItemAddress& item : CItemAddress::All())
            all[static_cast<int>(item.GetKind())].push_back(item);
        return all;
    }();
    return lists[static_cast<int>(kind)];
}

namespace {

// The members whose blocks make up the item's content, in order.
template <typename Visit> void ForEachBlock(const CItemAddress& item, Visit visit) {
    const std::size_t bank = item.GetBank(), major = item.GetMajor();
    switch (item.GetKind()) {
    case Kind::Group:
        for (std::size_t s = 0; s < CGroup::kSoundCount; ++s)
            visit(CItemAddress::Sound(bank, major, s));
        break;
    case Kind::Kit:
        visit(item);
        for (std::size_t d = 0; d < CKit::kDrumCount; ++d)
            visit(CItemAddress::Drum(bank, major, d));
        break;
    default:
        visit(item);
    }
}

// Spans {first, end} as ranges in file order, each within gap bytes of the
// one before it joined to that one: fewer reads of a little more.
ArchiveWalk::Ranges Joined(std::vector<std::pair<std::uint64_t, std::uint64_t>> spans,
                           std::uint64_t gap) {
    std::sort(spans.begin(), spans.end());
    ArchiveWalk::Ranges ranges;
    std::uint64_t end = 0;
    for (const auto& [from, to] : spans) {
        if (!ranges.empty() && from <= end + gap) {
            end = std::max(end, to);
            ranges.back().second = static_cast<std::size_t>(end - ranges.back().first);
        } else {
            ranges.emplace_back(from, static_cast<std::size_t>(to - from));
            end = to;
        }
    }
    return ranges;
}

} // namespace

void Gather(const CImageView& image, const CItemAddress& item, std::uint8_t* out) {
    ForEachBlock(item, [&](const CItemAddress& block) {
        const std::string_view data = image.Data(block);
        std::memcpy(out, data.data(), data.size());
        out += data.size();
    });
}

std::span<const std::uint8_t> Of(const CImageView& image, const CItemAddress& item,
                                 std::vector<std::uint8_t>& scratch) {
    if (item.GetKind() == Kind::Sound || item.GetKind() == Kind::Drum) {
        const std::string_view data = image.Data(item);
        return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
    }
    scratch.resize(Size(item.GetKind()));
    Gather(image, item, scratch.data());
    return scratch;
}

bool IsEmpty(std::span<const std::uint8_t> content) {
    return std::all_of(content.begin(), content.end(), [](std::uint8_t b) { return b == 0; });
}

ArchiveWalk::Ranges Ranges(const CItemAddress& item) {
    // The blocks of a kit or a group lie in consecutive records; the range
    // from the first to the last covers them with the names between.
    std::uint64_t first = UINT64_MAX, end = 0;
    ForEachBlock(item, [&](const CItemAddress& block) {
        first = std::min({first, block.GetNameOffset(), block.GetDataOffset()});
        end = std::max(end, block.GetDataOffset() + block.GetDataSize());
    });
    ArchiveWalk::Ranges ranges;
    if (item.GetKind() == Kind::Group || item.GetKind() == Kind::Kit)
        if (item.GetNameOffset() < first || item.GetNameOffset() >= end)
            ranges.emplace_back(item.GetNameOffset(), item.GetNameWidth());
    ranges.emplace_back(first, static_cast<std::size_t>(end - first));
    return ranges;
}

ArchiveWalk::Ranges Ranges(Kind kind) {
    // A sound's or a drum's record is its name and its block; the records
    // of a kind lie in one run per block of the file, read from the page it
    // starts on, so the kernel copies between equally aligned pages.
    constexpr std::uint64_t kPage = 4096;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans; // {first, end}
    for (const CItemAddress& item : ItemsOf(kind))
        for (const auto& [offset, size] : Ranges(item))
            spans.emplace_back(offset / kPage * kPage, offset + size);
    return Joined(std::move(spans), 0);
}

} // namespace ItemContent

namespace {

#if defined(XXH_DISPATCH_AVX2)
XXH_TARGET_AVX2 XXH64_hash_t HashAvx2(const void* data, std::size_t size) {
    if (size <= XXH3_MIDSIZE_MAX)
        return XXH3_64bits(data, size);
    return XXH3_hashLong_64b_internal(data, size, XXH3_kSecret, sizeof(XXH3_kSecret),
                                      XXH3_accumulate_512_avx2, XXH3_scrambleAcc_avx2);
}
#endif

#if defined(XXH_DISPATCH_AVX2)
// Asked here, when first hashing, rather than by __builtin_cpu_supports, whose
// table the runtime fills at every start of the program: a dozen CPUID
// instructions, which a virtual machine traps, for a tenth of the start.
bool HasAvx2() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX))
        return false;
    unsigned low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6) != 6) // the system saves the vector registers
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}
#endif

// XXH3 of the content: the same value whichever loop computes it, the AVX2
// one taking half the time of the baseline's on a block.
XXH64_hash_t Hash(std::span<const std::uint8_t> content) {
#if defined(XXH_DISPATCH_AVX2)
    static const bool avx2 = HasAvx2();
    if (avx2)
        return HashAvx2(content.data(), content.size());
#endif
    return XXH3_64bits(content.data(), content.size());
}

// A worker's words go to buckets by their top bits, each bucket a chain of
// chunks of the worker's memory, so that a bucket's words from every worker
// are then sorted out through a table that fits a cache, with no pass to
// put them in order first. A chunk's first word links it to the chunk
// before it in its chain.
constexpr std::size_t kChunk = 128;        // words
constexpr std::size_t kBucketWords = 4096; // about this many words a bucket
constexpr unsigned kMaxBucketBits = 10;

struct Chain {
    std::uint64_t* at = nullptr;  // the next word in the newest chunk
    std::uint64_t* end = nullptr; // the newest chunk's end
    std::size_t before = 0;       // words in the chunks before it
};

// Memory reserved once for the words of every worker, handed out a chunk at
// a time, pages taken only where words are written.
class CReserve {
public:
    // Room for words words in buckets buckets of each of workers workers,
    // who take kRun chunks at a time.
    static constexpr std::size_t kRun = 64;
    CReserve(std::size_t words, std::size_t buckets, std::size_t workers)
        : m_Chunks(words / (kChunk - 1) + (buckets + kRun) * workers + 1),
          m_Size(m_Chunks * kChunk * sizeof(std::uint64_t)) {
        void* base = ::mmap(nullptr, m_Size, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED)
            throw std::bad_alloc();
        m_Base = static_cast<std::uint64_t*>(base);
    }
    ~CReserve() { ::munmap(m_Base, m_Size); }
    CReserve(const CReserve&) = delete;
    CReserve& operator=(const CReserve&) = delete;

    std::uint64_t* Base() const { return m_Base; }
    // kRun chunks no one else has, side by side; safe on many threads.
    std::uint64_t* Take() {
        const std::size_t chunk = m_Used.fetch_add(kRun, std::memory_order_relaxed);
        if (chunk + kRun > m_Chunks)
            throw std::bad_alloc(); // more words than announced
        return m_Base + chunk * kChunk;
    }
    // Every chunk back, its pages too when release (on a thread for every
    // 8 MB, so that many are freed side by side).
    void Clear(bool release) {
        m_Touched = std::max(m_Touched, std::min(m_Used.exchange(0), m_Chunks));
        const std::size_t bytes = m_Touched * kChunk * sizeof(std::uint64_t);
        if (!release || bytes == 0)
            return;
        m_Touched = 0;
        constexpr std::size_t kPiece = std::size_t{8} << 20;
        const std::size_t pieces = (bytes + kPiece - 1) / kPiece;
        CWorkPool::Run(pieces, CWorkPool::ThreadCount(pieces), [&](std::size_t p, std::size_t) {
            ::madvise(reinterpret_cast<char*>(m_Base) + p * kPiece,
                      std::min(kPiece, bytes - p * kPiece), MADV_DONTNEED);
        });
    }

private:
    std::size_t m_Chunks;
    std::size_t m_Size; // bytes
    std::uint64_t* m_Base;
    std::atomic<std::size_t> m_Used{0}; // chunks
    std::size_t m_Touched = 0;          // chunks whose pages may be taken
};

class CWorker {
public:
    CWorker(CReserve& memory, std::size_t buckets) : m_Memory(memory), m_Chains(buckets) {}

    void Push(std::size_t bucket, std::uint64_t word) {
        Chain& chain = m_Chains[bucket];
        if (chain.at == chain.end)
            Open(chain);
        *chain.at++ = word;
    }
    // Calls visit(words, count) for each chunk of the bucket.
    template <typename Visit> void ForEach(std::size_t bucket, Visit visit) const {
        const Chain& chain = m_Chains[bucket];
        if (!chain.at)
            return;
        std::uint64_t* chunk = chain.end - kChunk;
        std::size_t count = static_cast<std::size_t>(chain.at - chunk) - 1;
        for (;;) {
            // The words were written long before, by another thread: the
            // next chunk is asked for while this one is visited.
            std::uint64_t* const next =
                chunk[0] ? m_Memory.Base() + (chunk[0] - 1) * kChunk : nullptr;
            if (next)
                for (std::size_t line = 0; line < kChunk; line += 8)
                    __builtin_prefetch(next + line);
            visit(chunk + 1, count);
            if (!next)
                return;
            chunk = next;
            count = kChunk - 1;
        }
    }
    std::size_t Count(std::size_t bucket) const {
        const Chain& chain = m_Chains[bucket];
        return chain.at
                   ? chain.before + static_cast<std::size_t>(chain.at - (chain.end - kChunk)) - 1
                   : 0;
    }
    // Emptied, for the next words.
    void Clear() {
        std::fill(m_Chains.begin(), m_Chains.end(), Chain{});
        m_Next = m_End = nullptr;
    }
    std::vector<std::uint8_t> scratch;

private:
    void Open(Chain& chain) {
        // A run of chunks of its own, so that a page is written by one thread.
        if (m_Next == m_End) {
            m_Next = m_Memory.Take();
            m_End = m_Next + CReserve::kRun * kChunk;
        }
        std::uint64_t* chunk = m_Next;
        m_Next += kChunk;
        chunk[0] =
            chain.at ? static_cast<std::uint64_t>(chain.end - kChunk - m_Memory.Base()) / kChunk + 1
                     : 0;
        if (chain.at)
            chain.before += kChunk - 1;
        chain.at = chunk + 1;
        chain.end = chunk + kChunk;
    }
    CReserve& m_Memory;
    std::vector<Chain> m_Chains;
    std::uint64_t* m_Next = nullptr; // the run's chunks not yet in a chain
    std::uint64_t* m_End = nullptr;
};

// Candidates' bytes are compared under one of these locks, by candidate.
constexpr std::size_t kLockCount = 64;

// One content among a candidate's: its bytes and its members.
struct Variant {
    std::vector<std::uint8_t> bytes;
    std::vector<CBlockIndex::Member> members;
};

// A member of a candidate, to be read again.
struct Pending {
    std::uint32_t file;
    std::uint16_t item; // CItemAddress::GetIndex()
    std::uint32_t candidate;
    bool operator<(const Pending& other) const {
        return file != other.file ? file < other.file : item < other.item;
    }
};

CBlockIndex::Member MakeMember(std::uint32_t file, const CItemAddress& item,
                               const CImageView& image) {
    CBlockIndex::Member member{file, static_cast<std::uint16_t>(item.GetIndex()), 0, {}};
    const std::string_view name = image.Name(item);
    member.nameSize = static_cast<std::uint8_t>(std::min(name.size(), sizeof member.name));
    std::memcpy(member.name, name.data(), member.nameSize);
    return member;
}

} // namespace

struct CBlockIndex::State {
    Kind kind;
    bool includeEmpty;
    std::size_t items;   // of the kind, in an image
    unsigned refBits;    // a word's low bits: its item's place among all, from 1
    unsigned bucketBits; // the hash's top bits, which choose its bucket
    std::size_t parts, gathered = 0;
    std::unique_ptr<CReserve> memory;
    std::vector<std::unique_ptr<CWorker>> workers;
    std::vector<std::vector<std::uint64_t>> tables; // Gather's, by thread
    std::vector<Pending> pending;
    std::uint32_t candidates = 0;
    std::vector<std::vector<Variant>> variants; // by candidate, once confirmed
    std::size_t filesConfirmed = 0;

    void Push(std::size_t worker, std::uint32_t file, std::size_t item, std::uint64_t hash) {
        const std::uint64_t ref = std::uint64_t{file} * items + item + 1;
        // The bucket tells the hash's top bits: the word keeps the bits below.
        const std::uint64_t word = (hash << bucketBits >> refBits << refBits) | ref;
        workers[worker]->Push(bucketBits ? static_cast<std::size_t>(hash >> (64 - bucketBits)) : 0,
                              word);
    }
};

CBlockIndex::CBlockIndex(Kind kind, bool includeEmpty, std::size_t files, std::size_t workers,
                         std::size_t parts)
    : m_State(new State) {
    State& s = *m_State;
    s.kind = kind;
    s.includeEmpty = includeEmpty;
    s.items = ItemContent::ItemsOf(kind).size();
    const std::uint64_t all = std::uint64_t{files} * s.items;
    s.refBits = static_cast<unsigned>(std::bit_width(all));
    s.bucketBits = std::min<unsigned>(
        kMaxBucketBits, static_cast<unsigned>(
                            std::bit_width(all / std::max<std::size_t>(parts, 1) / kBucketWords)));
    // The bucket's bits stay the hash's, so equal hashes share a bucket.
    if (s.refBits > 64 - kMaxBucketBits)
        throw std::length_error("CBlockIndex: too many items");
    s.parts = std::max<std::size_t>(parts, 1);
    const std::size_t buckets = std::size_t{1} << s.bucketBits;
    s.workers.resize(std::max<std::size_t>(workers, 1));
    s.memory = std::make_unique<CReserve>(static_cast<std::size_t>(all), buckets, s.workers.size());
    for (auto& worker : s.workers)
        worker = std::make_unique<CWorker>(*s.memory, buckets);
}

CBlockIndex::~CBlockIndex() = default;

void CBlockIndex::Add(std::size_t worker, std::uint32_t file, const CImageView& image) {
    State& s = *m_State;
    std::vector<std::uint8_t>& scratch = s.workers.at(worker)->scratch;
    const auto& items = ItemContent::ItemsOf(s.kind);
    for (std::size_t k = 0; k < items.size(); ++k) {
        const std::span<const std::uint8_t> content = ItemContent::Of(image, items[k], scratch);
        if (s.includeEmpty || !ItemContent::IsEmpty(content))
            s.Push(worker, file, k, Hash(content));
    }
}

void CBlockIndex::AddHash(std::size_t worker, std::uint32_t file, std::size_t item,
                          std::uint64_t hash) {
    m_State->Push(worker, file, item, hash);
}

void CBlockIndex::Gather() {
    State& s = *m_State;
    const std::size_t buckets = std::size_t{1} << s.bucketBits;
    const std::uint64_t refMask = (std::uint64_t{1} << s.refBits) - 1;
    const unsigned refBits = s.refBits;
    std::vector<std::size_t> counts(buckets, 0);
    std::size_t total = 0, most = 0;
    for (std::size_t b = 0; b < buckets; ++b) {
        for (const auto& worker : s.workers)
            counts[b] += worker->Count(b);
        total += counts[b];
        most = std::max(most, counts[b]);
    }
    // A thread for every 65,536 words, or for twice as many when the items
    // come in parts, to keep small what each thread's table holds. (One for
    // 200 images of sounds: 0.23 ms, where a second started made 0.34 ms.)
    const std::size_t perThread = s.parts > 1 ? 131072 : 65536;
    const std::size_t threads = CWorkPool::ThreadCount(std::min(buckets, total / perThread + 1));
    // At most 3/4 full, each probe mostly on the line it starts on. Made
    // here, once for every Gather: made on the threads, they would stay with
    // each thread's heap after it ends.
    const std::size_t tableSize = std::bit_ceil(std::max<std::size_t>(most, 2) * 4 / 3);
    if (s.tables.size() < threads)
        s.tables.resize(threads);
    for (std::size_t t = 0; t < threads; ++t)
        s.tables[t].reserve(tableSize);
    std::vector<std::vector<Pending>> found(threads);
    std::vector<std::uint32_t> foundCandidates(threads, 0);
    std::vector<std::vector<std::pair<std::size_t, std::uint64_t>>> twices(threads); // slot, word
    CWorkPool::Run(buckets, threads, [&](std::size_t b, std::size_t thread) {
        const std::size_t count = counts[b];
        if (count < 2)
            return;
        std::vector<std::uint64_t>& table = s.tables[thread];
        auto& twice = twices[thread];
        const unsigned tableBits = static_cast<unsigned>(std::bit_width(count * 4 / 3 - 1));
        const std::size_t mask = (std::size_t{1} << tableBits) - 1;
        table.assign(mask + 1, 0);
        std::uint64_t* const slots = table.data();
        twice.clear();
        for (const auto& worker : s.workers)
            worker->ForEach(b, [&](const std::uint64_t* words, std::size_t n) {
                for (std::size_t i = 0; i < n; ++i) {
                    const std::uint64_t word = words[i], key = word >> refBits;
                    std::size_t slot =
                        static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - tableBits));
                    for (;; slot = (slot + 1) & mask) {
                        if (slots[slot] == 0) {
                            slots[slot] = word;
                            break;
                        }
                        if (slots[slot] >> refBits == key) {
                            twice.emplace_back(slot, word);
                            break;
                        }
                    }
                }
            });
        std::sort(twice.begin(), twice.end());
        auto pending = [&](std::uint64_t word, std::uint32_t candidate) {
            const std::uint64_t ref = (word & refMask) - 1;
            found[thread].push_back(
                {static_cast<std::uint32_t>(ref / s.items),
                 static_cast<std::uint16_t>(ItemContent::ItemsOf(s.kind)[ref % s.items].GetIndex()),
                 candidate});
        };
        for (std::size_t i = 0; i < twice.size();) {
            const std::uint32_t candidate = foundCandidates[thread]++;
            const std::size_t slot = twice[i].first;
            pending(table[slot], candidate);
            for (; i < twice.size() && twice[i].first == slot; ++i)
                pending(twice[i].second, candidate);
        }
    });
    for (auto& worker : s.workers)
        worker->Clear();
    // Between parts the pages are given back: the next words may fall to
    // other chunks, whose pages would be kept as well.
    s.memory->Clear(++s.gathered < s.parts);
    for (std::size_t t = 0; t < threads; ++t) {
        for (Pending& p : found[t]) {
            p.candidate += s.candidates;
            s.pending.push_back(p);
        }
        s.candidates += foundCandidates[t];
    }
}

void CBlockIndex::Confirm(const std::vector<std::string>& files, std::vector<std::string>& errors) {
    State& s = *m_State;
    s.workers.clear();
    s.memory->Clear(true);
    s.memory.reset();
    std::sort(s.pending.begin(), s.pending.end());
    std::vector<std::size_t> starts; // where each file's run begins in pending
    for (std::size_t i = 0; i < s.pending.size(); ++i)
        if (i == 0 || s.pending[i].file != s.pending[i - 1].file)
            starts.push_back(i);
    const std::size_t runs = starts.size();
    starts.push_back(s.pending.size());
    s.filesConfirmed = runs;
    s.variants.assign(s.candidates, {});

    const std::size_t threads = CWorkPool::ThreadCount(runs / 8 + 1);
    // Each made by its thread when it first reads: none when nothing is
    // read again, as for archives without duplicates.
    std::vector<std::vector<std::uint8_t>> images(threads);
    std::vector<std::vector<std::uint8_t>> scratches(threads);
    std::unique_ptr<std::mutex[]> locks(new std::mutex[kLockCount]);
    CWorkPool::Run(runs, threads, [&](std::size_t run, std::size_t worker) {
        const std::uint32_t file = s.pending[starts[run]].file;
        // The candidates' ranges, those near each other read as one.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> spans; // {first, end}
        for (std::size_t i = starts[run]; i < starts[run + 1]; ++i)
            for (const auto& [offset, size] :
                 ItemContent::Ranges(CItemAddress::All()[s.pending[i].item]))
                spans.emplace_back(offset, offset + size);
        constexpr std::uint64_t kNear = 16384;
        const ArchiveWalk::Ranges ranges = ItemContent::Joined(std::move(spans), kNear);
        images[worker].resize(RamLayout::kImageMinSize);
        try {
            ArchiveWalk::ReadRanges(files[file], ranges, images[worker]);
        } catch (const CFileException& e) {
            if (errors[file].empty()) // each run is one file's: no other writes it
                errors[file] = e.what();
            return;
        }
        const CImageView image(images[worker]);
        for (std::size_t i = starts[run]; i < starts[run + 1]; ++i) {
            const Pending& p = s.pending[i];
            const CItemAddress& item = CItemAddress::All()[p.item];
            const auto content = ItemContent::Of(image, item, scratches[worker]);
            const std::lock_guard lock(locks[p.candidate % kLockCount]);
            std::vector<Variant>& variants = s.variants[p.candidate];
            auto same = std::find_if(variants.begin(), variants.end(), [&](const Variant& v) {
                return std::equal(v.bytes.begin(), v.bytes.end(), content.begin(), content.end());
            });
            if (same == variants.end()) {
                variants.push_back({std::vector<std::uint8_t>(content.begin(), content.end()), {}});
                same = variants.end() - 1;
            }
            same->members.push_back(MakeMember(file, item, image));
        }
    });
    std::vector<Pending>().swap(s.pending);
}

std::size_t CBlockIndex::FilesConfirmed() const {
    return m_State->filesConfirmed;
}

std::vector<std::vector<CBlockIndex::Member>> CBlockIndex::Groups() const {
    auto before = [](const Member& a, const Member& b) {
        return a.file < b.file || (a.file == b.file && a.item < b.item);
    };
    std::vector<std::vector<Member>> groups;
    for (const std::vector<Variant>& variants : m_State->variants)
        for (const Variant& variant : variants)
            if (variant.members.size() >= 2) {
                groups.push_back(variant.members);
                std::sort(groups.back().begin(), groups.back().end(), before);
            }
    std::sort(groups.begin(), groups.end(), [&](const auto& a, const auto& b) {
        if (a.size() != b.size())
            return a.size() > b.size();
        return before(a.front(), b.front());
    });
    return groups;
}

std::uint64_t ItemContent::ContentHash(std::span<const std::uint8_t> content) {
    return Hash(content);
}

