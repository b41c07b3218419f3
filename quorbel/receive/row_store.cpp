/*
 * Rows are kept as two kinds of blocks, frame bytes and fixed-size records, with operation names
 * held once and referred to by number. Append copies the bytes a row reads, packs the rest into a
 * record and updates the running totals; Facts unpacks that record again, and CellText formats
 * from it. SetOperationCodes has to run before the rows it should name, because Append fixes the
 * name. Clear empties the totals and passes spare blocks to a detached thread, which reports back
 * through the counter releasing_.
 */
#include "quorbel/receive/row_store.h"

#include "quorbel/protocol/frame.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <system_error>
#include <thread>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace receive {

std::uint16_t RowStore::intern(std::string_view name)
{
    // Ids are the index plus one, which leaves 0 free to mean no name. Equal names share one id.
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name)
            return static_cast<std::uint16_t>(i + 1);
    // One more name would get id 65536, which wraps to 0 in 16 bits.
    if (names_.size() >= 0xFFFF) // cannot come from a definition file
        return 0;
    names_.emplace_back(name);
    return static_cast<std::uint16_t>(names_.size());
}

void RowStore::SetOperationCodes(std::span<const OperationCodeName> list)
{
    codeName_.fill(0);
    // Walking backwards lets an earlier entry overwrite a later one with the same code.
    for (auto it = list.rbegin(); it != list.rend(); ++it) // the first entry wins
        codeName_[it->Code] = intern(it->Name);
}

void RowStore::Append(const ReceivedFrame &frame, bool ascii, std::uint32_t responseUs)
{
    const auto n = static_cast<std::size_t>(RowByteCount(frame));
    // A frame never straddles two blocks, so arenaAt can return one plain pointer. With 262100 of
    // 262144 bytes used, a 60-byte frame opens a new block and the last 44 bytes stay unused.
    if (arenaUsed_ + n > kArenaBlockBytes) {
        arena_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kArenaBlockBytes));
        arenaUsed_ = 0;
    }
    const std::uint64_t offset = (arena_.size() - 1) * kArenaBlockBytes + arenaUsed_;
    std::memcpy(arena_.back().get() + arenaUsed_, frame.bytes, n);
    arenaUsed_ += n;
    frameBytes_ += n;

    if (size_ == recordBlocks_.size() * kRecordsPerBlock)
        recordBlocks_.push_back(std::make_unique_for_overwrite<Record[]>(kRecordsPerBlock));
    Record &r = recordBlocks_[size_ / kRecordsPerBlock][size_ % kRecordsPerBlock];
    r.offset = offset;
    r.wallUs = frame.time.wallUs;
    r.responseUs = responseUs;
    r.crc = frame.crc;
    // The name is looked up at writing time, so a later list does not rename this row. Other kinds
    // of frame have no operation code to read.
    r.name = frame.kind == FrameKind::Complete
                 ? codeName_[frame.bytes[protocol::LayoutEnvelope(frame.checksum).OperationCodeAt(frame.length)]]
                 : 0;
    r.length = static_cast<std::uint8_t>(frame.length);
    r.stored = static_cast<std::uint8_t>(n);
    r.buffered = static_cast<std::uint8_t>(std::clamp(frame.buffered, 0, 255));
    const int widthLog2 = frame.checksum.width >= 4 ? 2 : frame.checksum.width >= 2 ? 1 : 0;
    // The kind fills bits 0 and 1. A 2-byte checksum, low byte first, with CRC OK and no ASCII
    // adds 0x10, 0x40 and 0x04, so 0x54 plus the kind.
    r.flags = static_cast<std::uint8_t>(static_cast<std::uint8_t>(frame.kind) | (frame.crcOk ? CrcOkFlag : 0) |
                                        (ascii ? AsciiFlag : 0) | (widthLog2 << WidthShift) |
                                        (frame.checksum.highByteFirst ? 0 : LowFirstFlag));
    // The first row replaces the default width even when its own is narrower.
    if (size_ == 0 || frame.checksum.width > widestChecksum_)
        widestChecksum_ = frame.checksum.width;
    ++size_;
    if (responseUs != kNoResponse && (longestResponseUs_ == kNoResponse || responseUs > longestResponseUs_))
        longestResponseUs_ = responseUs;
    crcFailRows_ += frame.kind == FrameKind::Complete && !frame.crcOk;
}

void RowStore::Clear()
{
    // Keep one block of each: auto-repeat clears the table at every answer.
    // The rest goes to a thread of its own: handing hundreds of megabytes
    // back to the system takes the kernel a good fraction of a second, which
    // the window would otherwise stand still for.
    const auto allButFirst = [](auto &blocks, auto &into) {
        // This also keeps begin() + 1 from being formed on an empty vector.
        if (blocks.size() <= 1)
            return;
        into.assign(std::make_move_iterator(blocks.begin() + 1), std::make_move_iterator(blocks.end()));
        blocks.resize(1);
    };
    if (arena_.size() > 1 || recordBlocks_.size() > 1) {
        auto released = std::make_unique<Released>();
        allButFirst(arena_, released->arena);
        allButFirst(recordBlocks_, released->records);
        ReleaseInBackground(std::move(released));
    }
    arena_.shrink_to_fit();
    recordBlocks_.shrink_to_fit();
    // Without a kept block the mark must read full, so that the next Append allocates one.
    arenaUsed_ = arena_.empty() ? kArenaBlockBytes : 0;
    size_ = 0;
    frameBytes_ = 0;
    longestResponseUs_ = kNoResponse;
    crcFailRows_ = 0;
    widestChecksum_ = protocol::kDefaultChecksum.width;

    // Forget names that only old rows used, once there are more of them than
    // one list can name.
    if (names_.size() <= codeName_.size())
        return;
    // Renumbering is possible only because the rows are gone by now: no record still holds an old
    // id. codeName_ is rewritten to match the shorter list.
    std::vector<std::string> kept;
    for (auto &id : codeName_) {
        if (id == 0)
            continue;
        const std::string &name = names_[id - 1];
        auto found = std::find(kept.begin(), kept.end(), name);
        if (found == kept.end()) {
            kept.push_back(name);
            found = kept.end() - 1;
        }
        id = static_cast<std::uint16_t>(found - kept.begin() + 1);
    }
    names_ = std::move(kept);
}

std::atomic<int> RowStore::releasing_{0};

void RowStore::ReleaseInBackground(std::unique_ptr<Released> released)
{
    // Counted before the thread starts, so ReleaseDone cannot report true while the memory is
    // still waiting.
    ++releasing_;
    try {
        std::thread([released = std::move(released)]() mutable {
            // Freed explicitly, ahead of the trim and the count; left to the lambda's destructor,
            // it would go only after both.
            released.reset();
#if defined(__GLIBC__)
            // Freed blocks may sit in the heap below live ones; hand them back
            // so that clearing after a flood returns the memory.
            malloc_trim(0);
#endif
            --releasing_;
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had: free here, slower but just as complete.
        --releasing_;
    }
}

bool RowStore::ReleaseDone()
{
    return releasing_.load() == 0;
}

RowFacts RowStore::Facts(std::size_t row) const
{
    // There is no range check: row must be below Size(). The bytes pointer leads into the arena
    // and must not be used after Clear.
    const Record &r = record(row);
    return {static_cast<FrameKind>(r.flags & KindMask),
            arenaAt(r.offset),
            r.stored,
            r.length,
            r.buffered,
            r.crc,
            (r.flags & CrcOkFlag) != 0,
            (r.flags & AsciiFlag) != 0,
            r.wallUs,
            r.responseUs,
            {1 << ((r.flags & WidthMask) >> WidthShift), (r.flags & LowFirstFlag) == 0}};
}

bool RowStore::OperationName(std::size_t row, std::string_view &name) const
{
    const Record &r = record(row);
    if (r.name == 0) {
        name = {};
        return false;
    }
    // The view points into names_, so it may dangle after SetOperationCodes or Clear.
    name = names_[r.name - 1];
    return true;
}

std::string_view RowStore::CellText(std::size_t row, int column, CellBuffer &out) const
{
    std::string_view name;
    const bool named = column == ColOperationCode && OperationName(row, name);
    return receive::CellText(Facts(row), column, row, named ? &name : nullptr, out);
}

std::size_t RowStore::HeldBytes() const
{
    // Blocks count in full however little of them is used. Those handed to the background thread
    // have left these vectors and no longer count.
    std::size_t held = arena_.size() * kArenaBlockBytes + recordBlocks_.size() * kRecordsPerBlock * sizeof(Record) +
                       arena_.capacity() * sizeof(arena_[0]) + recordBlocks_.capacity() * sizeof(recordBlocks_[0]);
    for (const auto &n : names_)
        held += sizeof(n) + n.capacity();
    return held;
}

} // namespace receive
