// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/engine/Catalog.h"

#include "archive/engine/NameMatcher.h"
#include "archive/engine/WorkPool.h"
#include "model/ItemName.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace {

// A record: one length byte and up to 16 name bytes for each item, and room
// for a 16-byte look past the last name.
constexpr std::size_t kMaxRecord = CItemAddress::kItemCount * 17 + 32;
constexpr std::size_t kSlab = 2u << 20; // the pages one page-table page maps

std::atomic<std::uint64_t> g_NextCatalog{1};

// The room left in the slab this thread last copied into, and its catalog's
// number (a catalog made at a freed one's address is another catalog).
struct Slab {
    std::uint64_t catalog = 0;
    char* at = nullptr;
    std::size_t left = 0;
};
thread_local Slab t_Slab;

} // namespace

CCatalog::CCatalog() : m_Id(g_NextCatalog.fetch_add(1)) {}

CCatalog::~CCatalog() {
    for (auto& block : m_Blocks)
        delete[] block.load();
}

void CCatalog::FreeChunk::operator()(char* chunk) const {
    ::munmap(chunk, size);
}

char* CCatalog::Allocate(std::size_t size) {
    // Fresh pages, faulted in by the copies: nothing is zeroed under the
    // lock, where every worker would wait.
    void* chunk = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (chunk == MAP_FAILED)
        throw std::bad_alloc();
    std::lock_guard lock(m_Mutex);
    m_Chunks.emplace_back(static_cast<char*>(chunk), FreeChunk{size});
    return static_cast<char*>(chunk);
}

std::size_t CCatalog::ArenaBytes() const {
    std::lock_guard lock(m_Mutex);
    return m_ArenaBytes;
}

std::uint32_t CCatalog::Add(std::string path, std::uint32_t folder, std::uint32_t prefix,
                            const Identity& identity, const std::string_view* names,
                            std::string error) {
    // Each thread builds its records in a slab of its own, outside the
    // lock: threads filling neighbouring pages would fault them in one at a
    // time, queued at the lock of the page table that maps them. A record
    // is built where it stays, with room for the longest one, not copied
    // there from a record built first. Only the image is published under
    // the lock.
    char* at = nullptr;
    std::size_t size = 0;
    if (names) {
        Slab& slab = t_Slab;
        if (slab.catalog != m_Id || slab.left < kMaxRecord)
            slab = {m_Id, Allocate(kSlab), kSlab};
        at = slab.at;
        for (std::size_t i = 0; i < CItemAddress::kItemCount; ++i) {
            const std::size_t length = std::min<std::size_t>(names[i].size(), 16);
            at[size++] = static_cast<char>(length);
            // Sixteen bytes at once, the name's and what follows it, which
            // the next name's length byte and bytes then overwrite.
            std::memcpy(at + size, names[i].data(), 16);
            size += length;
        }
        std::memset(at + size, 0, 17);
        slab.at += size + 17;
        slab.left -= size + 17;
    }
    std::lock_guard lock(m_Mutex);
    if (at)
        m_ArenaBytes += size + 17;
    const std::uint32_t index = m_Count.load(std::memory_order_relaxed);
    auto& block = m_Blocks[index >> kBlockBits];
    if (!block.load(std::memory_order_relaxed))
        block.store(new Image[kBlockMask + 1], std::memory_order_release);
    Image& image = Slot(index);
    image.path = std::move(path);
    image.folder = folder;
    image.prefix = prefix;
    image.identity = identity;
    image.error = std::move(error);
    image.names = at;
    m_Count.store(index + 1, std::memory_order_release);
    m_Version.fetch_add(1, std::memory_order_acq_rel);
    return index;
}

void CCatalog::Remove(std::uint32_t index) {
    Slot(index).removed.store(true, std::memory_order_release);
    m_Version.fetch_add(1, std::memory_order_acq_rel);
}

std::uint32_t CCatalog::LiveCount() const {
    std::uint32_t live = 0;
    for (std::uint32_t i = 0, n = Count(); i < n; ++i)
        live += !At(i).removed.load(std::memory_order_relaxed);
    return live;
}

std::uint32_t CCatalog::NamedCount() const {
    std::uint32_t named = 0;
    for (std::uint32_t i = 0, n = Count(); i < n; ++i)
        named += !At(i).removed.load(std::memory_order_relaxed) && At(i).names;
    return named;
}

std::vector<std::uint32_t> CCatalog::LiveInPathOrder() const {
    const std::uint32_t count = Count();
    std::vector<std::uint32_t> order;
    order.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        if (!At(i).removed.load(std::memory_order_relaxed))
            order.push_back(i);
    std::sort(order.begin(), order.end(),
              [&](std::uint32_t a, std::uint32_t b) { return At(a).path < At(b).path; });
    return order;
}

namespace CatalogSearch {

namespace {

const std::array<std::uint8_t, CItemAddress::kItemCount>& Kinds() {
    static const auto kinds = [] {
        std::array<std::uint8_t, CItemAddress::kItemCount> out{};
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<std::uint8_t>(CItemAddress::All()[i].GetKind());
        return out;
    }();
    return kinds;
}

// As NameScan::MayHold, for a name of known length followed by readable bytes.
bool MayHold(const char* name, std::size_t length, const NameScan::Start& start) {
    if (start.size > length)
        return false;
    const auto* at = reinterpret_cast<const std::uint8_t*>(name);
    using NameScan::Bytes16;
    const Bytes16 v = NameScan::Load(at), w = NameScan::Load(at + 1);
    const Bytes16 first = (Bytes16)(v == start.first[0]) | (Bytes16)(v == start.first[1]);
    const Bytes16 second = (Bytes16)(w == start.second[0]) | (Bytes16)(w == start.second[1]);
    const std::uint32_t hits = NameScan::Bits((Bytes16)(first & second));
    return (hits & ((1u << (length - start.size + 1)) - 1)) != 0;
}

std::string Folded(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        c = static_cast<char>(ItemName::kFold[static_cast<unsigned char>(c)]);
    return out;
}

} // namespace

Result Run(const CCatalog& catalog, const CNameMatcher& matcher, int kind, Column column,
           bool descending, const std::atomic<std::uint64_t>* current, std::uint64_t mine) {
    Result result;
    auto stale = [&] { return current && current->load(std::memory_order_relaxed) != mine; };
    const std::vector<std::uint32_t> order = catalog.LiveInPathOrder();
    constexpr std::size_t kSlice = 64;
    const std::size_t slices = (order.size() + kSlice - 1) / kSlice;
    std::vector<std::vector<Row>> found(slices);
    std::vector<std::size_t> images(slices);
    const auto& kinds = Kinds();
    const std::string& folded = matcher.Folded();
    const bool plain = !matcher.IsRegex() && folded.size() >= 2;
    const NameScan::Start start = plain ? NameScan::StartOf(folded) : NameScan::Start{};
    std::atomic<bool> gaveUp{false};
    CWorkPool::Run(slices, CWorkPool::ThreadCount(slices), [&](std::size_t s, std::size_t) {
        if (gaveUp.load(std::memory_order_relaxed))
            return;
        if (stale()) {
            gaveUp = true;
            return;
        }
        std::vector<Row>& rows = found[s];
        const std::size_t end = std::min(order.size(), (s + 1) * kSlice);
        for (std::size_t o = s * kSlice; o < end; ++o) {
            const CCatalog::Image& image = catalog.At(order[o]);
            if (!image.names)
                continue;
            const std::size_t before = rows.size();
            std::uint32_t at = 0;
            for (std::size_t item = 0; item < CItemAddress::kItemCount; ++item) {
                const std::size_t length = static_cast<unsigned char>(image.names[at]);
                const char* name = image.names + at + 1;
                if ((kind < 0 || kinds[item] == kind) &&
                    (!plain || MayHold(name, length, start)) &&
                    matcher.Matches(std::string_view(name, length)))
                    rows.push_back({order[o], static_cast<std::uint16_t>(item),
                                    static_cast<std::uint16_t>(at)});
                at += static_cast<std::uint32_t>(1 + length);
            }
            images[s] += rows.size() != before;
        }
    });
    if (gaveUp || stale()) {
        result.stale = true;
        return result;
    }
    std::size_t total = 0;
    for (std::size_t s = 0; s < slices; ++s) {
        total += found[s].size();
        result.images += images[s];
    }
    result.rows.reserve(total);
    for (auto& rows : found) {
        result.rows.insert(result.rows.end(), rows.begin(), rows.end());
        std::vector<Row>().swap(rows);
    }
    Sort(catalog, result.rows, column, descending);
    return result;
}

void Sort(const CCatalog& catalog, std::vector<Row>& rows, Column column, bool descending) {
    switch (column) {
    case Column::File:
        break;
    case Column::Item:
        std::stable_sort(rows.begin(), rows.end(),
                         [](const Row& a, const Row& b) { return a.item < b.item; });
        break;
    case Column::Kind: {
        const auto& kinds = Kinds();
        std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
            return kinds[a.item] < kinds[b.item];
        });
        break;
    }
    case Column::Name: {
        // Folded once per row, not once per comparison.
        std::vector<std::pair<std::string, std::uint32_t>> keys(rows.size());
        for (std::uint32_t r = 0; r < rows.size(); ++r)
            keys[r] = {Folded(catalog.At(rows[r].image).NameAt(rows[r].at)), r};
        std::stable_sort(keys.begin(), keys.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Row> sorted(rows.size());
        for (std::size_t r = 0; r < rows.size(); ++r)
            sorted[r] = rows[keys[r].second];
        rows.swap(sorted);
        break;
    }
    }
    if (descending)
        std::reverse(rows.begin(), rows.end());
}

} // namespace CatalogSearch
