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
#include <unordered_map>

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
    std::sort(spans.begin(), spans.end());
    ArchiveWalk::Ranges ranges;
    std::uint64_t first = 0, end = 0;
    for (const auto& [from, to] : spans) {
        if (end != 0 && from <= end) {
            end = std::max(end, to);
            continue;
        }
        if (end != 0)
            ranges.emplace_back(first, static_cast<std::size_t>(end - first));
        first = from;
        end = to;
    }
    if (end != 0)
        ranges.emplace_back(first, static_cast<std::size_t>(end - first));
    return ranges;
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

// Candidates are kept in stripes by slot, each with its own lock; only an
// item seen before takes one.
constexpr std::size_t kStripeCount = 64;

struct Ref {
    std::uint32_t file;
    std::uint16_t item;
};

// The bits an item's number takes in a slot.
const unsigned kItemBits = static_cast<unsigned>(std::bit_width(CItemAddress::All().size()));

CBlockIndex::Member MakeMember(Ref ref, const CImageView& image) {
    CBlockIndex::Member member{ref.file, ref.item, 0, {}};
    const std::string_view name = image.Name(member.Address());
    member.nameSize = static_cast<std::uint8_t>(std::min(name.size(), sizeof member.name));
    std::memcpy(member.name, name.data(), member.nameSize);
    return member;
}

// One content seen twice or more. Contents whose hashes collide are kept
// apart as variants; the first member is confirmed against them at the end.
struct Variant {
    std::vector<std::uint8_t> bytes;
    std::vector<CBlockIndex::Member> members;
};
struct Candidate {
    Ref first;
    std::vector<Variant> variants;
};

} // namespace

// Each on its own cache lines, so locking one does not disturb its neighbours.
struct alignas(64) CBlockIndex::Stripe {
    std::mutex mutex;
    std::vector<Candidate> candidates;
    std::unordered_map<std::size_t, std::size_t> bySlot; // slot -> its candidate
};

void CBlockIndex::FreeSlots::operator()(void* slots) const {
    ::munmap(slots, size);
}

CBlockIndex::CBlockIndex(Kind kind, bool includeEmpty, std::size_t files)
    : m_Kind(kind), m_IncludeEmpty(includeEmpty), m_Files(files),
      m_Stripes(new Stripe[kStripeCount]) {
    // Room for every item of every file to be distinct, at most 3/4 full:
    // the table never grows, so entering needs no lock. Its size is not
    // rounded up to a power of two, so it takes at most 11 bytes an item
    // read.
    m_Size = std::max<std::size_t>(64, (files * ItemContent::ItemsOf(kind).size() + 2) / 3 * 4);
    // A slot is one word, the first member's file and item below the top
    // bits of its content's hash, the more slots to a page and a cache.
    m_RefBits = static_cast<unsigned>(std::bit_width(files)) + kItemBits;
    // Fresh zero pages, taken only where an entry lands; in huge pages where
    // the system gives them, so entries spread over the whole table neither
    // fault nor miss the TLB once a page each.
    const std::size_t bytes = m_Size * sizeof(std::uint64_t);
    void* slots =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (slots == MAP_FAILED)
        throw std::bad_alloc();
    m_Slots = std::unique_ptr<void, FreeSlots>(slots, FreeSlots{bytes});
#ifdef MADV_HUGEPAGE
    ::madvise(slots, bytes, MADV_HUGEPAGE);
#endif
}

CBlockIndex::~CBlockIndex() = default;

void CBlockIndex::Add(std::uint32_t file, const CImageView& image) {
    if (file >= m_Files)
        throw std::out_of_range("CBlockIndex::Add: more files than announced");
    // Hashed first, then entered with the slots of the next few fetched
    // ahead, so their cache misses overlap instead of queueing.
    struct Entry {
        std::uint64_t hash;
        std::uint16_t item;
    };
    // A word is never 0, which marks a free slot: the member is counted from 1.
    const unsigned refBits = m_RefBits;
    auto word = [&](std::uint64_t hash, std::uint16_t item) {
        return (hash >> refBits << refBits) | (((std::uint64_t{file} << kItemBits) | item) + 1);
    };
    thread_local std::vector<Entry> entries;
    thread_local std::vector<std::uint8_t> scratch;
    entries.clear();
    for (const CItemAddress& item : ItemContent::ItemsOf(m_Kind)) {
        const std::span<const std::uint8_t> content = ItemContent::Of(image, item, scratch);
        if (m_IncludeEmpty || !ItemContent::IsEmpty(content)) {
            entries.push_back({Hash(content), static_cast<std::uint16_t>(item.GetIndex())});
        }
    }
    std::uint64_t* const slots = static_cast<std::uint64_t*>(m_Slots.get());
    // A hash's low 32 bits pick its first slot; the top bits, which the
    // slot keeps, tell hashes apart.
    const std::uint64_t high = m_Size >> 32, low = m_Size & 0xFFFFFFFFu;
    auto home = [=](std::uint64_t hash) {
        const std::uint64_t bits = hash & 0xFFFFFFFFu; // (bits * m_Size) >> 32, exactly
        return static_cast<std::size_t>(bits * high + ((bits * low) >> 32));
    };
    // Every slot the image's items go to is asked for before the first is
    // entered: a locked exchange waits for its line and keeps later loads
    // from going ahead of it, so their misses would otherwise queue.
    for (const Entry& entry : entries)
        __builtin_prefetch(&slots[home(entry.hash)], 1);
    for (std::size_t e = 0; e < entries.size(); ++e) {
        const Entry& entry = entries[e];
        const Ref ref{file, entry.item};
        const std::uint64_t mine = word(entry.hash, entry.item);
        std::size_t i = home(entry.hash);
        std::uint64_t seen;
        for (;; i = i + 1 == m_Size ? 0 : i + 1) {
            // Written first, even when taken: a fresh page that is read first
            // maps the shared zero page, and the write after it faults again
            // and flushes the page from every core's TLB.
            seen = 0;
            if (std::atomic_ref(slots[i]).compare_exchange_strong(seen, mine,
                                                                  std::memory_order_acq_rel))
                break;
            if ((seen ^ mine) >> refBits == 0)
                break;
        }
        if (seen == 0)
            continue;

        // Seen before, or a hash alike in its top bits: the bytes decide.
        // Under the stripe's lock from here on.
        Stripe& stripe = m_Stripes[i % kStripeCount];
        const std::lock_guard lock(stripe.mutex);
        const auto [at, second] = stripe.bySlot.try_emplace(i, stripe.candidates.size());
        if (second) {
            // Seen for the second time: keep these bytes to compare the rest with.
            const std::uint64_t first = (seen & ((std::uint64_t{1} << refBits) - 1)) - 1;
            stripe.candidates.push_back(
                {{static_cast<std::uint32_t>(first >> kItemBits),
                  static_cast<std::uint16_t>(first & ((1u << kItemBits) - 1))},
                 {}});
        }
        const std::span<const std::uint8_t> content =
            ItemContent::Of(image, CItemAddress::All()[entry.item], scratch);
        std::vector<Variant>& variants = stripe.candidates[at->second].variants;
        auto same = std::find_if(variants.begin(), variants.end(), [&](const Variant& v) {
            return std::equal(v.bytes.begin(), v.bytes.end(), content.begin());
        });
        if (same == variants.end()) {
            variants.push_back({std::vector<std::uint8_t>(content.begin(), content.end()), {}});
            same = variants.end() - 1;
        }
        same->members.push_back(MakeMember(ref, image));
    }
}

std::vector<std::string> CBlockIndex::Confirm(const std::vector<std::string>& files) {
    // The candidates whose first member waits, by file.
    std::vector<Candidate*> waiting;
    for (std::size_t s = 0; s < kStripeCount; ++s)
        for (Candidate& candidate : m_Stripes[s].candidates)
            waiting.push_back(&candidate);
    std::sort(waiting.begin(), waiting.end(), [](const Candidate* a, const Candidate* b) {
        return a->first.file < b->first.file ||
               (a->first.file == b->first.file && a->first.item < b->first.item);
    });
    std::vector<std::size_t> starts; // where each file's run begins in waiting
    for (std::size_t i = 0; i < waiting.size(); ++i)
        if (i == 0 || waiting[i]->first.file != waiting[i - 1]->first.file)
            starts.push_back(i);
    starts.push_back(waiting.size());

    std::vector<std::string> errors(files.size());
    const std::size_t runs = starts.size() - 1;
    const std::size_t threads = CWorkPool::ThreadCount(runs);
    std::vector<std::vector<std::uint8_t>> images(
        threads, std::vector<std::uint8_t>(RamLayout::kImageMinSize));
    std::vector<std::vector<std::uint8_t>> scratches(threads);
    CWorkPool::Run(runs, threads, [&](std::size_t run, std::size_t worker) {
        const std::uint32_t file = waiting[starts[run]]->first.file;
        ArchiveWalk::Ranges ranges;
        for (std::size_t i = starts[run]; i < starts[run + 1]; ++i) {
            const auto more = ItemContent::Ranges(CItemAddress::All()[waiting[i]->first.item]);
            ranges.insert(ranges.end(), more.begin(), more.end());
        }
        try {
            ArchiveWalk::ReadRanges(files[file], ranges, images[worker]);
        } catch (const CFileException& e) {
            errors[file] = e.what();
            return;
        }
        const CImageView image(images[worker]);
        for (std::size_t i = starts[run]; i < starts[run + 1]; ++i) {
            Candidate& candidate = *waiting[i];
            const CItemAddress& item = CItemAddress::All()[candidate.first.item];
            const auto content = ItemContent::Of(image, item, scratches[worker]);
            for (Variant& variant : candidate.variants)
                if (std::equal(variant.bytes.begin(), variant.bytes.end(), content.begin())) {
                    variant.members.push_back(MakeMember(candidate.first, image));
                    break;
                }
        }
    });
    return errors;
}

std::vector<std::vector<CBlockIndex::Member>> CBlockIndex::Groups() const {
    auto before = [](const Member& a, const Member& b) {
        return a.file < b.file || (a.file == b.file && a.item < b.item);
    };
    std::vector<std::vector<Member>> groups;
    for (std::size_t s = 0; s < kStripeCount; ++s)
        for (const Candidate& candidate : m_Stripes[s].candidates)
            for (const Variant& variant : candidate.variants)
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
