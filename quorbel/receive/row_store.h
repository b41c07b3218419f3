#pragma once
// The rows of the received-frames table, kept compactly for millions of
// rows: the frames' bytes one after another in large blocks, plus a 32-byte
// record per row. Cell texts are made when asked for.

#include "quorbel/definitions/fields.h"
#include "quorbel/receive/row_texts.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace receive {

class RowStore {
public:
    RowStore() = default;
    RowStore(const RowStore &) = delete;
    RowStore &operator=(const RowStore &) = delete;

    // The operation-code list that rows written from now on are named from;
    // the first entry of a code wins. The names are copied, so the list may
    // change or go afterwards and written rows keep their text.
    void SetOperationCodes(std::span<const OperationCodeName> list);

    // Writes the next row, sampling "ASCII" now; the row's time is the
    // frame's, its response time as given (kNoResponse: none).
    void Append(const ReceivedFrame &frame, bool ascii, std::uint32_t responseUs = kNoResponse);
    // Drops every row and gives the memory back, but for one block of each;
    // the memory goes back on a thread of its own, shortly after.
    void Clear();
    // Whether every clear so far has handed its memory back.
    static bool ReleaseDone();

    std::size_t Size() const { return size_; }
    RowFacts Facts(std::size_t row) const;
    // The name found when the row was written; empty view and false if none.
    bool OperationName(std::size_t row, std::string_view &name) const;
    // Nr is the row's index.
    std::string_view CellText(std::size_t row, int column, CellBuffer &out) const;

    // The longest response time among the rows (kNoResponse: none has one)
    // and the number of CRC FAIL rows: what the widest cells need.
    std::uint32_t LongestResponseUs() const { return longestResponseUs_; }
    std::size_t CrcFailRows() const { return crcFailRows_; }
    // The widest checksum among the rows, in bytes (the designed one's when
    // there are none): rows keep the checksum they were cut with.
    int WidestChecksum() const { return widestChecksum_; }

    // The answer fields every row's Values cell is decoded by, those of the
    // definition file loaded now: rows written before a load are read by the
    // new file's fields. Nothing is decoded until a cell is asked for.
    void SetFields(fields::FieldTable table);
    const fields::FieldTable &Fields() const { return fields_; }
    // The row's Values cell (row_values.h); nothing for a row without fields.
    void AppendValuesText(std::size_t row, std::string &out) const;

    // Memory the store holds, and the part of it that is frames' bytes.
    std::size_t HeldBytes() const;
    std::size_t FrameBytes() const { return frameBytes_; }

    static constexpr std::size_t kArenaBlockBytes = 256 * 1024;
    static constexpr std::size_t kRecordsPerBlock = 16 * 1024;

private:
    struct Record {
        std::uint64_t offset; // block index * kArenaBlockBytes + position
        std::int64_t wallUs;  // first byte's wall-clock time; 0: not known
        std::uint32_t responseUs; // kNoResponse: none
        protocol::ChecksumValue crc;
        std::uint16_t name; // 0: none, else names_[name - 1]
        std::uint8_t length;
        std::uint8_t stored;
        std::uint8_t buffered; // at most 255; only time-outs need it
        std::uint8_t flags;
    };
    static_assert(sizeof(Record) == 32);
    // The checksum's width (1, 2 or 4 bytes) as its log2, and its order.
    enum : std::uint8_t {
        KindMask = 0x03, CrcOkFlag = 0x04, AsciiFlag = 0x08, WidthShift = 4, WidthMask = 0x30, LowFirstFlag = 0x40
    };

    const Record &record(std::size_t row) const
    {
        return recordBlocks_[row / kRecordsPerBlock][row % kRecordsPerBlock];
    }
    const std::uint8_t *arenaAt(std::uint64_t offset) const
    {
        return arena_[offset / kArenaBlockBytes].get() + offset % kArenaBlockBytes;
    }
    std::uint16_t intern(std::string_view name);

    struct Released {
        std::vector<std::unique_ptr<std::uint8_t[]>> arena;
        std::vector<std::unique_ptr<Record[]>> records;
    };
    static void ReleaseInBackground(std::unique_ptr<Released> released);
    static std::atomic<int> releasing_;

    std::vector<std::unique_ptr<std::uint8_t[]>> arena_;
    std::size_t arenaUsed_ = kArenaBlockBytes; // in the last block
    std::vector<std::unique_ptr<Record[]>> recordBlocks_;
    std::size_t size_ = 0;
    std::size_t frameBytes_ = 0;
    std::uint32_t longestResponseUs_ = kNoResponse;
    std::size_t crcFailRows_ = 0;
    int widestChecksum_ = protocol::kDefaultChecksum.width;

    std::vector<std::string> names_;
    std::array<std::uint16_t, 256> codeName_{}; // per code, for new rows
    fields::FieldTable fields_;
};

} // namespace receive
