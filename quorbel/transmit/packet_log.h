#pragma once
// Counters and packet rows of the UART monitor. Rows are kept as compact
// records over one byte store and their cell texts are made on demand; the
// monitor window shows them through a model.

#include <cstdint>
#include <string>
#include <vector>

namespace transmit {

enum class PacketType : std::uint8_t { TX, RX };

class PacketLog {
public:
    static constexpr int Columns = 4;
    // The table empties itself when this many packets have been counted.
    static constexpr int AutoClearPackets = 10000;
    // Bytes kept per row. A frame (at most 255) always fits; a longer
    // received chunk is shown by its first bytes and "...", its full count
    // in the Length column.
    static constexpr int MaxStoredBytes = 1024;
    static constexpr const char *MoreBytes = "...";

    PacketLog();

    // What one logged packet changed.
    struct LogStep {
        bool refreshBytesLabel = false; // visible: the TX or RX bytes label shows the new total
        int writtenRow = 0;             // table row written, 0 when none (hidden)
        bool cleared = false;           // the packet reached AutoClearPackets: rows emptied
    };
    // LogTxPacket and its received counterpart. count < 0 counts as 0.
    LogStep Log(PacketType type, const std::uint8_t *bytes, int count, bool visible);

    // Packets to 0, the table back to its header and one empty row; the
    // byte counters stay.
    void ClearPacketRows();
    // Everything back to its state after creation.
    void DeleteAll();

    std::int64_t TXBytesCount() const { return txBytes_; }
    std::int64_t RXBytesCount() const { return rxBytes_; }
    int PacketsCount() const { return packets_; }

    // Table rows, the header row 0 included (at least 2).
    int RowCount() const { return rowCount_; }
    // Row 0 holds the headers; a row with no packet written is blank.
    std::string CellText(int row, int column) const;
    // True when the row holds a packet.
    bool RowWritten(int row) const { return Find(row) != nullptr; }

    static const char *HeaderText(int column);
    static const char *TypeText(PacketType type);

private:
    struct Record {
        std::int32_t packet;  // packet number; the row is packet + 1
        std::uint32_t offset; // into store_
        std::int32_t count;   // bytes of the packet
        std::uint16_t stored; // bytes kept in store_
        PacketType type;
    };

    void AddPacketRow(PacketType type, const std::uint8_t *bytes, int count);
    const Record *Find(int row) const;

    std::int64_t txBytes_ = 0;
    std::int64_t rxBytes_ = 0;
    int packets_ = 0;
    int rowCount_ = 2;
    // Written in increasing packet order, so a row is found by bisection.
    std::vector<Record> records_;
    std::vector<std::uint8_t> store_;
};

} // namespace transmit
