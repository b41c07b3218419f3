/*
 * Numbers the logged packets, totals their bytes by direction and keeps a record and the first
 * bytes of the visible ones. Log drives this and reports what the table has to refresh; CellText
 * later finds a row's record through Find and builds the text from the byte store. Hidden packets
 * take a number too, so the rows can have gaps.
 */
#include "quorbel/transmit/packet_log.h"

#include "quorbel/transmit/hex_field.h"

#include <algorithm>
#include <cstring>

namespace transmit {

PacketLog::PacketLog()
{
    // Capacity survives the clears, so a long session stops allocating once
    // its rows have grown to their usual size.
    records_.reserve(AutoClearPackets);
    store_.reserve(static_cast<std::size_t>(AutoClearPackets) * 32);
}

const char *PacketLog::HeaderText(int column)
{
    static constexpr const char *headers[Columns] = {"Packet nr", "Type", "Length", "Data"};
    return column >= 0 && column < Columns ? headers[column] : "";
}

const char *PacketLog::TypeText(PacketType type)
{
    return type == PacketType::TX ? "TX" : "RX";
}

PacketLog::LogStep PacketLog::Log(PacketType type, const std::uint8_t *bytes, int count, bool visible)
{
    LogStep step;
    // A null pointer counts as no bytes, but the packet is still numbered.
    if (count < 0 || bytes == nullptr)
        count = 0;
    (type == PacketType::TX ? txBytes_ : rxBytes_) += count;
    if (visible) {
        step.refreshBytesLabel = true;
        AddPacketRow(type, bytes, count);
        // Taken before the count goes up: packet 0 is in row 1.
        step.writtenRow = packets_ + 1;
    }
    ++packets_;
    // The packet that reaches the limit is written first and emptied with the rest, so writtenRow
    // then names a row that is blank again.
    if (packets_ == AutoClearPackets) {
        ClearPacketRows();
        step.cleared = true;
    }
    return step;
}

void PacketLog::AddPacketRow(PacketType type, const std::uint8_t *bytes, int count)
{
    const int stored = std::min(count, MaxStoredBytes);
    Record record;
    record.packet = packets_;
    record.offset = static_cast<std::uint32_t>(store_.size());
    record.count = count;
    record.stored = static_cast<std::uint16_t>(stored);
    record.type = type;
    store_.insert(store_.end(), bytes, bytes + stored);
    records_.push_back(record);
    rowCount_ = packets_ + 2;
}

void PacketLog::ClearPacketRows()
{
    packets_ = 0;
    rowCount_ = 2;
    // Both go together, as the records hold offsets into store_.
    records_.clear();
    store_.clear();
}

void PacketLog::DeleteAll()
{
    txBytes_ = 0;
    rxBytes_ = 0;
    packets_ = 0;
    ClearPacketRows();
}

const PacketLog::Record *PacketLog::Find(int row) const
{
    if (row < 1 || row >= rowCount_)
        return nullptr;
    const int packet = row - 1;
    auto it = std::lower_bound(records_.begin(), records_.end(), packet,
                               [](const Record &r, int p) { return r.packet < p; });
    // The search stops at the first packet not below the one wanted. With packets 0 and 3
    // recorded, a search for 1 lands on 3 and gives nullptr.
    return it != records_.end() && it->packet == packet ? &*it : nullptr;
}

std::string PacketLog::CellText(int row, int column) const
{
    if (row == 0)
        return HeaderText(column);
    const Record *record = Find(row);
    if (record == nullptr)
        return {};
    switch (column) {
    case 0:
        return std::to_string(record->packet);
    case 1:
        return TypeText(record->type);
    case 2:
        return std::to_string(record->count);
    case 3: {
        // Three characters per byte, the third staying a space: 0x01, 0xAB give "01 AB ", so "..."
        // follows after a space.
        std::string text(static_cast<std::size_t>(record->stored) * 3, ' ');
        const std::uint8_t *data = store_.data() + record->offset;
        for (int i = 0; i < record->stored; ++i)
            HexByteDigits(data[i], &text[static_cast<std::size_t>(i) * 3]);
        if (record->stored < record->count)
            text += MoreBytes;
        return text;
    }
    default:
        return {};
    }
}

} // namespace transmit
