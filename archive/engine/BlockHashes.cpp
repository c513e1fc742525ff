// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/engine/BlockHashes.h"

#include "archive/engine/ArchiveWalk.h"
#include "archive/engine/BlockIndex.h"
#include "archive/engine/FileReader.h"
#include "archive/engine/NameCache.h"
#include "archive/engine/WorkPool.h"
#include "base/File.h"
#include "base/FileException.h"
#include "document/core/ImageFile.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>

#define XXH_INLINE_ALL
#include <xxhash.h>

// The file: a head (8 magic bytes, the record size as u64), then records.
namespace BlockHashes {

namespace {

using Kind = CItemAddress::Kind;

constexpr char kMagic[8] = {'Q', 'O', 'R', 'B', 'L', 'O', 'K', '1'};
constexpr std::uint64_t kHead = 16;
constexpr std::size_t kRecord = sizeof(Record);
constexpr std::size_t kPiece = 64;  // records a worker reads at once
// Fewer when searching: a search may scan several times, each worker's
// buffer held beside what the window holds.
constexpr std::size_t kScanPiece = 8;
constexpr std::size_t kBuffered = 32; // records a worker keeps before it writes

static_assert(kRecord == 8 * (6 + (kBlocks + 63) / 64 + kBlocks), "no padding");

std::uint64_t Checksum(const Record& record) {
    return XXH3_64bits(reinterpret_cast<const char*>(&record) + 8, kRecord - 8);
}

// Each item's blocks, as record slots: a sound, drum or kit its own, a
// group its eight sounds, a kit its own and its 128 drums'.
struct Layout {
    std::array<std::int16_t, CItemAddress::kItemCount> slot{}; // -1 for a group
    std::array<std::vector<std::uint16_t>, CItemAddress::kItemCount> blocks;
};
const Layout& TheLayout() {
    static const Layout layout = [] {
        Layout out;
        out.slot.fill(-1);
        std::size_t next = 0;
        for (Kind kind : {Kind::Sound, Kind::Drum, Kind::Kit})
            for (const CItemAddress& item : ItemContent::ItemsOf(kind))
                out.slot[item.GetIndex()] = static_cast<std::int16_t>(next++);
        for (const CItemAddress& item : CItemAddress::All()) {
            auto& blocks = out.blocks[item.GetIndex()];
            const std::size_t bank = item.GetBank(), major = item.GetMajor();
            if (item.GetKind() == Kind::Group) {
                for (std::size_t s = 0; s < CGroup::kSoundCount; ++s)
                    blocks.push_back(static_cast<std::uint16_t>(
                        out.slot[CItemAddress::Sound(bank, major, s).GetIndex()]));
            } else {
                blocks.push_back(static_cast<std::uint16_t>(out.slot[item.GetIndex()]));
                if (item.GetKind() == Kind::Kit)
                    for (std::size_t d = 0; d < CKit::kDrumCount; ++d)
                        blocks.push_back(static_cast<std::uint16_t>(
                            out.slot[CItemAddress::Drum(bank, major, d).GetIndex()]));
            }
        }
        return out;
    }();
    return layout;
}

bool AllZero(std::string_view bytes) {
    return bytes.empty() ||
           (bytes[0] == 0 && std::memcmp(bytes.data(), bytes.data() + 1, bytes.size() - 1) == 0);
}

std::uint64_t BlockHash(std::string_view bytes) {
    return ItemContent::ContentHash(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

struct ItemHash {
    std::uint64_t hash;
    bool empty;
};

// An item's content hash from its blocks': a block's own hash, or the hash
// of its blocks' hashes in order. Equal contents give equal hashes.
template <typename Block> ItemHash Compose(std::size_t item, Block block) {
    const auto& blocks = TheLayout().blocks[item];
    if (blocks.size() == 1)
        return block(blocks[0]);
    std::uint64_t parts[1 + CKit::kDrumCount];
    bool empty = true;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const ItemHash part = block(blocks[b]);
        parts[b] = part.hash;
        empty = empty && part.empty;
    }
    return {XXH3_64bits(parts, blocks.size() * sizeof parts[0]), empty};
}

// The hash of the block in a record's slot.
ItemHash SlotHash(const Record& record, std::uint16_t slot) {
    return {record.hashes[slot], ((record.empty[slot / 64] >> (slot % 64)) & 1) != 0};
}

ItemHash FromRecord(const Record& record, std::size_t item) {
    return Compose(item, [&](std::uint16_t slot) { return SlotHash(record, slot); });
}

// The block items by slot, to read a block from an image.
const std::vector<CItemAddress>& BlockItems() {
    static const std::vector<CItemAddress> items = [] {
        std::vector<CItemAddress> out;
        for (Kind kind : {Kind::Sound, Kind::Drum, Kind::Kit})
            for (const CItemAddress& item : ItemContent::ItemsOf(kind))
                out.push_back(item);
        return out;
    }();
    return items;
}

ItemHash FromImage(const CImageView& image, std::size_t item) {
    return Compose(item, [&](std::uint16_t slot) {
        const std::string_view data = image.Data(BlockItems()[slot]);
        return ItemHash{BlockHash(data), AllZero(data)};
    });
}

CCatalog::Identity IdentityOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::uint64_t PathHash(std::string_view path) {
    return XXH3_64bits(path.data(), path.size());
}

struct IdentityHash {
    std::size_t operator()(const CCatalog::Identity& id) const noexcept {
        return static_cast<std::size_t>(XXH3_64bits(&id, sizeof id));
    }
};

// The files searched, as they are now: each one's identity (from a stat)
// and path hash, and the file each identity belongs to.
struct Files {
    std::vector<CCatalog::Identity> identities;
    std::vector<std::uint64_t> pathHashes;
    std::unordered_map<CCatalog::Identity, std::uint32_t, IdentityHash> byIdentity;
};

Files Stat(const std::vector<std::string>& files) {
    Files out;
    out.identities.resize(files.size());
    out.pathHashes.resize(files.size());
    CWorkPool::Run(files.size(), CWorkPool::ThreadCount(files.size() / 64 + 1),
                   [&](std::size_t i, std::size_t) {
                       struct stat st;
                       if (::stat(files[i].c_str(), &st) == 0 && S_ISREG(st.st_mode))
                           out.identities[i] = IdentityOf(st);
                       out.pathHashes[i] = PathHash(files[i]);
                   });
    out.byIdentity.reserve(files.size());
    for (std::uint32_t i = 0; i < files.size(); ++i)
        if (out.identities[i].inode != 0)
            out.byIdentity.emplace(out.identities[i], i);
    return out;
}

// The record files that open and say they hold records of this layout.
class CSources {
public:
    explicit CSources(const std::vector<std::string>& paths) {
        for (const std::string& path : paths) {
            const int fd = RetryOnSignal(
                [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
            if (fd < 0)
                continue;
            struct stat st;
            char head[kHead];
            std::uint64_t size = 0;
            if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
                !CacheFile::ReadAt(fd, head, sizeof head, 0) ||
                std::memcmp(head, kMagic, sizeof kMagic) != 0 ||
                (std::memcpy(&size, head + 8, 8), size != kRecord)) {
                ::close(fd);
                continue;
            }
            m_Sources.push_back({fd, (static_cast<std::uint64_t>(st.st_size) - kHead) / kRecord});
        }
        for (std::size_t s = 0; s < m_Sources.size(); ++s)
            for (std::uint64_t at = 0; at < m_Sources[s].count; at += kScanPiece)
                m_Pieces.push_back({s, at});
    }
    ~CSources() {
        for (const Source& source : m_Sources)
            ::close(source.fd);
    }
    CSources(const CSources&) = delete;
    CSources& operator=(const CSources&) = delete;

    // Calls visit(file, record, worker) on worker threads for each whole
    // record that matches a file as it is now and is that file's claim: the
    // first such record met when claiming, the one claimed after that.
    void Scan(const Files& files, std::vector<std::atomic<std::uint64_t>>& claims, bool claiming,
              const std::function<void(std::uint32_t, const Record&, std::size_t)>& visit) const {
        const std::size_t threads = CWorkPool::ThreadCount(m_Pieces.size());
        // Made here: made on the threads, they would stay with each one's heap.
        std::vector<std::vector<Record>> buffers(threads, std::vector<Record>(kScanPiece));
        CWorkPool::Run(m_Pieces.size(), threads, [&](std::size_t p, std::size_t worker) {
            const auto [s, first] = m_Pieces[p];
            const std::size_t count = static_cast<std::size_t>(
                std::min<std::uint64_t>(kScanPiece, m_Sources[s].count - first));
            std::vector<Record>& buffer = buffers[worker];
            if (!CacheFile::ReadAt(m_Sources[s].fd, buffer.data(), count * kRecord,
                                   kHead + first * kRecord))
                return;
            for (std::size_t r = 0; r < count; ++r) {
                const Record& record = buffer[r];
                const CCatalog::Identity identity{record.device, record.inode, record.size,
                                                  record.mtimeNs};
                const auto found = files.byIdentity.find(identity);
                if (found == files.byIdentity.end() ||
                    files.pathHashes[found->second] != record.pathHash)
                    continue;
                // A claim is made of a whole record; the file, open since,
                // is only ever replaced, never written in place.
                const std::uint64_t id = (static_cast<std::uint64_t>(s) << 40) | (first + r);
                std::uint64_t none = UINT64_MAX;
                if (claiming ? Checksum(record) != record.checksum ||
                                   !claims[found->second].compare_exchange_strong(none, id)
                             : claims[found->second].load(std::memory_order_relaxed) != id)
                    continue;
                visit(found->second, record, worker);
            }
        });
    }

private:
    struct Source {
        int fd;
        std::uint64_t count;
    };
    std::vector<Source> m_Sources;
    std::vector<std::pair<std::size_t, std::uint64_t>> m_Pieces; // source, first record
};

std::vector<std::atomic<std::uint64_t>> NoClaims(std::size_t files) {
    std::vector<std::atomic<std::uint64_t>> claims(files);
    for (auto& claim : claims)
        claim.store(UINT64_MAX, std::memory_order_relaxed);
    return claims;
}

// The files at these indices, and the messages ReadAll gives for them put
// at their own indices among all.
std::vector<std::string> Subset(const std::vector<std::string>& files,
                                const std::vector<std::uint32_t>& indices) {
    std::vector<std::string> out;
    out.reserve(indices.size());
    for (std::uint32_t i : indices)
        out.push_back(files[i]);
    return out;
}
void PlaceErrors(std::vector<std::string>& all, const std::vector<std::uint32_t>& indices,
                 std::vector<std::string>&& errors) {
    for (std::size_t k = 0; k < indices.size(); ++k)
        if (!errors[k].empty())
            all[indices[k]] = std::move(errors[k]);
}

} // namespace

std::string PathFor(const std::string& dir, const std::string& folder) {
    std::string path = CNameCache::PathFor(dir, folder);
    path.replace(path.size() - 6, 6, ".blocks");
    return path;
}

void Fill(Record& record, const CCatalog::Identity& identity, std::string_view path,
          const CImageView& image) {
    record.device = identity.device;
    record.inode = identity.inode;
    record.size = identity.size;
    record.mtimeNs = identity.mtimeNs;
    record.pathHash = PathHash(path);
    std::memset(record.empty, 0, sizeof record.empty);
    const auto& blocks = BlockItems();
    // Only a block hashed as zeros of its size may be all zeros.
    static const std::array<std::uint64_t, 3> zeros = [] {
        std::array<std::uint64_t, 3> out{};
        const std::vector<std::uint8_t> none(CKit::kDataSize + CSound::kDataSize);
        const std::size_t sizes[] = {CSound::kDataSize, CDrum::kDataSize, CKit::kDataSize};
        for (std::size_t k = 0; k < 3; ++k)
            out[k] = ItemContent::ContentHash({none.data(), sizes[k]});
        return out;
    }();
    for (std::size_t slot = 0; slot < kBlocks; ++slot) {
        const std::string_view data = image.Data(blocks[slot]);
        const std::uint64_t hash = BlockHash(data);
        record.hashes[slot] = hash;
        const std::uint64_t zero = zeros[slot < kSounds ? 0 : slot < kSounds + kDrums ? 1 : 2];
        if (hash == zero && AllZero(data))
            record.empty[slot / 64] |= std::uint64_t{1} << (slot % 64);
    }
    record.checksum = Checksum(record);
}

// ---------------------------------------------------------------------------
// Writing

CWriter::CWriter(std::string file, std::size_t workers)
    : m_File(std::move(file)), m_Temp(m_File + ".XXXXXX"), m_End(kHead), m_Buffers(workers) {
    if (CacheFile::MakeFolderFor(m_File))
        m_Fd = ::mkostemp(m_Temp.data(), O_CLOEXEC);
    if (m_Fd < 0)
        m_Failed = true;
}

CWriter::~CWriter() {
    if (m_Fd >= 0) {
        ::close(m_Fd);
        ::unlink(m_Temp.c_str());
    }
}

bool CWriter::Flush(std::vector<Record>& buffer) {
    if (!buffer.empty() && !m_Failed.load(std::memory_order_relaxed)) {
        const std::size_t bytes = buffer.size() * kRecord;
        if (!CacheFile::WriteAt(m_Fd, buffer.data(), bytes, m_End.fetch_add(bytes)))
            m_Failed = true;
    }
    buffer.clear();
    return !m_Failed;
}

void CWriter::Add(std::size_t worker, const Record& record) {
    if (m_Failed.load(std::memory_order_relaxed))
        return;
    std::vector<Record>& buffer = m_Buffers[worker];
    if (buffer.capacity() < kBuffered)
        buffer.reserve(kBuffered);
    buffer.push_back(record);
    if (buffer.size() == kBuffered)
        Flush(buffer);
}

bool CWriter::Commit(const std::vector<const CCatalog::Image*>& kept) {
    std::unordered_map<CCatalog::Identity, std::uint64_t, IdentityHash> wanted;
    wanted.reserve(kept.size());
    for (const CCatalog::Image* image : kept)
        wanted.emplace(image->identity, PathHash(image->path));
    auto keep = [&](const Record& record) {
        const auto found =
            wanted.find({record.device, record.inode, record.size, record.mtimeNs});
        if (found == wanted.end() || found->second != record.pathHash)
            return false;
        wanted.erase(found); // once
        return true;
    };
    for (auto& buffer : m_Buffers) {
        Flush(buffer);
        std::vector<Record>().swap(buffer);
    }
    // The old records still wanted, in pieces.
    const int old = RetryOnSignal(
        [&] { return ::open(m_File.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); });
    if (old >= 0) {
        struct stat st;
        char head[kHead];
        std::uint64_t size = 0;
        if (::fstat(old, &st) == 0 && S_ISREG(st.st_mode) &&
            CacheFile::ReadAt(old, head, sizeof head, 0) &&
            std::memcmp(head, kMagic, sizeof kMagic) == 0 &&
            (std::memcpy(&size, head + 8, 8), size == kRecord)) {
            const std::uint64_t count = (static_cast<std::uint64_t>(st.st_size) - kHead) / kRecord;
            std::vector<Record> piece(kPiece), copied;
            copied.reserve(kPiece);
            for (std::uint64_t at = 0; at < count && !m_Failed; at += kPiece) {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(kPiece, count - at));
                if (!CacheFile::ReadAt(old, piece.data(), n * kRecord, kHead + at * kRecord))
                    break;
                for (std::size_t r = 0; r < n; ++r)
                    if (Checksum(piece[r]) == piece[r].checksum && keep(piece[r]))
                        copied.push_back(piece[r]);
                Flush(copied);
            }
        }
        ::close(old);
    }
    char head[kHead];
    std::memcpy(head, kMagic, sizeof kMagic);
    const std::uint64_t size = kRecord;
    std::memcpy(head + 8, &size, 8);
    const bool ok = !m_Failed && CacheFile::WriteAt(m_Fd, head, sizeof head, 0);
    return CacheFile::Replace(std::exchange(m_Fd, -1), m_Temp, m_File, ok);
}

// ---------------------------------------------------------------------------
// Searching

SameAsResult SameAs(const std::vector<std::string>& recordFiles, const std::string& path,
                    const CItemAddress& item, const std::vector<std::string>& files) {
    SameAsResult result;
    const Kind kind = item.GetKind();
    std::vector<std::uint8_t> reference(ItemContent::Size(kind));
    std::uint64_t referenceHash = 0;
    try {
        CFileReader reader;
        const CImageView image(reader.Read(path));
        CheckCompleteImage(path, image.GetSize());
        ItemContent::Gather(image, item, reference.data());
        referenceHash = FromImage(image, item.GetIndex()).hash;
    } catch (const CFileException& e) {
        result.error = e.what();
        return result;
    }
    result.imagesRead = 1;
    // The files whose records hold an item of the reference's hash, and those
    // without a record, are compared byte for byte, as they would be without
    // records at all.
    const Files now = Stat(files);
    auto claims = NoClaims(files.size());
    std::vector<char> candidate(files.size(), 0);
    const auto& items = ItemContent::ItemsOf(kind);
    CSources(recordFiles).Scan(now, claims, true, [&](std::uint32_t file, const Record& record, std::size_t) {
        for (const CItemAddress& other : items)
            if (FromRecord(record, other.GetIndex()).hash == referenceHash) {
                candidate[file] = 1;
                return;
            }
    });
    std::vector<std::uint32_t> toRead;
    for (std::uint32_t i = 0; i < files.size(); ++i)
        if (candidate[i] || claims[i].load(std::memory_order_relaxed) == UINT64_MAX)
            toRead.push_back(i);
    result.imagesRead += toRead.size();
    std::vector<std::vector<ContentSearch::Match>> found(toRead.size());
    std::vector<std::vector<std::uint8_t>> scratch(ArchiveWalk::WorkerCount(toRead.size()));
    result.errors.resize(files.size());
    PlaceErrors(result.errors, toRead,
                ArchiveWalk::ReadAll(Subset(files, toRead), ItemContent::Ranges(kind),
                                     [&](std::size_t k, std::size_t worker, const CImageView& image) {
                                         for (const CItemAddress& other : items) {
                                             const auto content =
                                                 ItemContent::Of(image, other, scratch[worker]);
                                             if (std::equal(content.begin(), content.end(),
                                                            reference.begin()))
                                                 found[k].push_back(
                                                     {toRead[k],
                                                      static_cast<std::uint16_t>(other.GetIndex()),
                                                      std::string(image.Name(other))});
                                         }
                                     }));
    for (auto& matches : found)
        for (ContentSearch::Match& match : matches)
            result.matches.push_back(std::move(match));
    return result;
}

namespace {

// The item hashes of one pass over the records are held at a time: about
// this many bytes of them, or a 24th of all, whichever is more, so the
// records are read at most 24 times.
constexpr std::size_t kPassBytes = std::size_t{3} << 20;
constexpr std::size_t kMostPasses = 24;

} // namespace

DuplicatesResult Duplicates(const std::vector<std::string>& recordFiles,
                            const std::vector<std::string>& files, Kind kind, bool includeEmpty,
                            std::size_t passBytes) {
    DuplicatesResult result;
    if (passBytes == 0)
        passBytes = kPassBytes;
    const Files now = Stat(files);
    auto claims = NoClaims(files.size());
    const auto& items = ItemContent::ItemsOf(kind);
    const CSources sources(recordFiles);
    // Items of equal content have equal hashes, which fall in the same pass.
    const std::size_t all = files.size() * items.size();
    const std::size_t passes = std::clamp<std::size_t>(
        (all * sizeof(std::uint64_t) + passBytes - 1) / passBytes, 1, kMostPasses);
    // The pass by the hash's low bits: the index's buckets go by its top ones.
    auto inPass = [passes](std::uint64_t hash, std::size_t pass) {
        return ((hash & 0xFFFFFFFFu) * passes >> 32) == pass;
    };
    auto index =
        std::make_unique<CBlockIndex>(kind, includeEmpty, files.size(), UsableCpuCount(), passes);
    // A sound's or a drum's hash is its block's, in its record's slot.
    const bool single = kind == Kind::Sound || kind == Kind::Drum;
    std::vector<std::uint16_t> slots;
    for (const CItemAddress& item : items)
        slots.push_back(static_cast<std::uint16_t>(
            std::max<std::int16_t>(TheLayout().slot[item.GetIndex()], 0)));
    auto scan = [&](bool claiming, std::size_t pass) {
        sources.Scan(
            now, claims, claiming,
            [&](std::uint32_t file, const Record& record, std::size_t worker) {
                for (std::size_t k = 0; k < items.size(); ++k) {
                    const ItemHash h = single ? SlotHash(record, slots[k])
                                              : FromRecord(record, items[k].GetIndex());
                    if ((includeEmpty || !h.empty) && inPass(h.hash, pass))
                        index->AddHash(worker, file, k, h.hash);
                }
            });
    };
    scan(true, 0);
    std::vector<std::uint32_t> unrecorded;
    for (std::uint32_t i = 0; i < files.size(); ++i)
        if (claims[i].load(std::memory_order_relaxed) == UINT64_MAX)
            unrecorded.push_back(i);
    if (unrecorded.size() * 4 > files.size()) {
        // Mostly without records: the index over the bytes is quicker.
        index.reset();
        static_cast<ContentSearch::DuplicatesResult&>(result) =
            ContentSearch::Duplicates(files, kind, includeEmpty);
        result.imagesRead = files.size();
        return result;
    }
    // The images without a record are read once; their hashes are kept for
    // every pass (0 where the item is left out).
    result.errors.resize(files.size());
    std::vector<std::uint64_t> hashes(unrecorded.size() * items.size());
    std::vector<char> kept(hashes.size());
    PlaceErrors(result.errors, unrecorded,
                ArchiveWalk::ReadAll(Subset(files, unrecorded), ItemContent::Ranges(kind),
                                     [&](std::size_t k, std::size_t, const CImageView& image) {
                                         for (std::size_t j = 0; j < items.size(); ++j) {
                                             const ItemHash h =
                                                 FromImage(image, items[j].GetIndex());
                                             hashes[k * items.size() + j] = h.hash;
                                             kept[k * items.size() + j] = includeEmpty || !h.empty;
                                         }
                                     }));
    for (std::size_t pass = 0; pass < passes; ++pass) {
        if (pass > 0)
            scan(false, pass);
        for (std::size_t at = 0; at < hashes.size(); ++at)
            if (kept[at] && inPass(hashes[at], pass))
                index->AddHash(0, unrecorded[at / items.size()], at % items.size(), hashes[at]);
        index->Gather();
    }
    std::vector<std::uint64_t>().swap(hashes);
    std::vector<char>().swap(kept);
    // The candidates' bytes decide.
    index->Confirm(files, result.errors);
    result.imagesRead = unrecorded.size() + index->FilesConfirmed();
    result.groups = index->Groups();
    index.reset();
    // What the workers' tables took goes back to the system, not to their
    // threads' heaps, which would keep it.
    ::malloc_trim(0);
    return result;
}

} // namespace BlockHashes
