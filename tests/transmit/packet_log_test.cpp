/*
 * Drives PacketLog through its public calls and checks the table cells, the byte totals and the
 * step that Log returns. Sent and received packets share one numbering from 0, and packet n goes
 * to row n + 1, under the headings in row 0. A packet logged as not visible still takes its number
 * and counts its bytes, but writes no row. The table clears itself at the ten-thousandth packet
 * and keeps the byte totals, whereas DeleteAll resets those too.
 */
#include "quorbel/transmit/packet_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using transmit::PacketLog;
using transmit::PacketType;

namespace {

const std::uint8_t kFrame[] = {0xFF, 0x05, 0x01, 0x20, 0xB7};

// Reads through CellText without checking the row against RowCount, because one test asks for a
// row beyond the table and expects blank cells.
std::vector<std::string> Row(const PacketLog &log, int row)
{
    std::vector<std::string> cells;
    for (int c = 0; c < PacketLog::Columns; ++c)
        cells.push_back(log.CellText(row, c));
    return cells;
}

// Four empty cells, to match PacketLog::Columns; with another number of columns the comparisons
// with Row would fail by length.
const std::vector<std::string> kBlank(4);

TEST(PacketLog, AfterCreation)
{
    PacketLog log;
    EXPECT_EQ(Row(log, 0), (std::vector<std::string>{"Packet nr", "Type", "Length", "Data"}));
    // A table without packets has two rows, the headings and one blank row, and the first packet
    // fills that blank one instead of adding another.
    EXPECT_EQ(log.RowCount(), 2);
    EXPECT_EQ(Row(log, 1), kBlank);
    EXPECT_EQ(log.TXBytesCount(), 0);
    EXPECT_EQ(log.RXBytesCount(), 0);
    EXPECT_EQ(log.PacketsCount(), 0);
}

TEST(PacketLog, FirstFrameSentWhileVisible)
{
    PacketLog log;
    const auto step = log.Log(PacketType::TX, kFrame, 5, true);
    EXPECT_TRUE(step.refreshBytesLabel);
    EXPECT_EQ(step.writtenRow, 1);
    EXPECT_FALSE(step.cleared);
    EXPECT_EQ(Row(log, 1), (std::vector<std::string>{"0", "TX", "5", "FF 05 01 20 B7 "}));
    EXPECT_EQ(log.RowCount(), 2);
    EXPECT_EQ(log.TXBytesCount(), 5);
    EXPECT_EQ(log.PacketsCount(), 1);
}

TEST(PacketLog, HiddenPacketsCountButLeaveBlankRows)
{
    PacketLog log;
    for (int i = 0; i < 5; ++i) {
        const auto step = log.Log(PacketType::TX, kFrame, 5, false);
        EXPECT_FALSE(step.refreshBytesLabel);
        // Row 0 holds the headings and never a packet, so 0 here means that nothing was written.
        EXPECT_EQ(step.writtenRow, 0);
    }
    EXPECT_EQ(log.PacketsCount(), 5);
    EXPECT_EQ(log.TXBytesCount(), 25);
    EXPECT_EQ(log.RowCount(), 2);
    EXPECT_EQ(Row(log, 1), kBlank);

    // The sixth packet has number 5 and lands in row 6. The table grows from 2 to 7 rows at once,
    // and rows 1 to 5 stay blank for the hidden packets.
    const auto step = log.Log(PacketType::TX, kFrame, 5, true);
    EXPECT_EQ(step.writtenRow, 6);
    EXPECT_EQ(log.RowCount(), 7);
    EXPECT_EQ(Row(log, 6), (std::vector<std::string>{"5", "TX", "5", "FF 05 01 20 B7 "}));
    for (int r = 1; r <= 5; ++r) {
        EXPECT_EQ(Row(log, r), kBlank) << r;
        EXPECT_FALSE(log.RowWritten(r));
    }
    EXPECT_EQ(Row(log, 7), kBlank) << "beyond the table";
}

TEST(PacketLog, CountZeroAndLongest)
{
    PacketLog log;
    log.Log(PacketType::TX, kFrame, 0, true);
    EXPECT_EQ(Row(log, 1), (std::vector<std::string>{"0", "TX", "0", ""}));
    EXPECT_EQ(log.TXBytesCount(), 0);
    // An empty packet still makes a row, and RowWritten tells it apart from the gap that a hidden
    // packet leaves.
    EXPECT_TRUE(log.RowWritten(1));

    std::vector<std::uint8_t> big(255);
    for (int i = 0; i < 255; ++i)
        big[i] = static_cast<std::uint8_t>(i);
    log.Log(PacketType::TX, big.data(), 255, true);
    const std::string data = log.CellText(2, 3);
    // Two digits and a space for each byte: 255 * 3 = 765. The last six characters, from 759 on,
    // are therefore the final two bytes.
    EXPECT_EQ(data.size(), 765u);
    EXPECT_EQ(data.substr(0, 9), "00 01 02 ");
    EXPECT_EQ(data.substr(759), "FD FE ");
    EXPECT_EQ(log.CellText(2, 2), "255");
}

TEST(PacketLog, TenThousandthPacketClearsTheTable)
{
    PacketLog log;
    // Packets 0 to 9998, with the even ones visible. Hidden packets count towards the limit as
    // well, so the next call is the ten-thousandth.
    for (int i = 0; i < 9999; ++i)
        ASSERT_FALSE(log.Log(PacketType::TX, kFrame, 5, i % 2 == 0).cleared);
    EXPECT_EQ(log.RowCount(), 9999 + 1); // last visible packet 9998 in row 9999
    EXPECT_EQ(log.CellText(9999, 0), "9998");
    const auto step = log.Log(PacketType::TX, kFrame, 5, true);
    EXPECT_TRUE(step.cleared);
    EXPECT_EQ(step.writtenRow, 10000) << "packet 9999 was written, then cleared with the rest";
    EXPECT_EQ(log.PacketsCount(), 0);
    EXPECT_EQ(log.RowCount(), 2);
    EXPECT_EQ(Row(log, 1), kBlank);
    // 10000 packets of 5 bytes, hidden ones included.
    EXPECT_EQ(log.TXBytesCount(), 50000) << "the byte total keeps growing";

    log.Log(PacketType::TX, kFrame, 5, true);
    EXPECT_EQ(Row(log, 1)[0], "0");
    EXPECT_EQ(log.TXBytesCount(), 50005);
}

TEST(PacketLog, DeleteAll)
{
    PacketLog log;
    log.Log(PacketType::TX, kFrame, 5, true);
    log.Log(PacketType::RX, kFrame, 3, true);
    // A hidden packet as well, so DeleteAll has to reset a packet count that is ahead of the last
    // written row.
    log.Log(PacketType::TX, kFrame, 5, false);
    log.DeleteAll();
    EXPECT_EQ(log.TXBytesCount(), 0);
    EXPECT_EQ(log.RXBytesCount(), 0);
    EXPECT_EQ(log.PacketsCount(), 0);
    EXPECT_EQ(log.RowCount(), 2);
    EXPECT_EQ(Row(log, 1), kBlank);
    log.Log(PacketType::TX, kFrame, 5, true);
    EXPECT_EQ(Row(log, 1)[0], "0");
}

TEST(PacketLog, ReceivedChunksAreRxRows)
{
    PacketLog log;
    log.Log(PacketType::TX, kFrame, 5, true);
    const std::uint8_t answer[] = {0x01, 0x06, 0x00, 0x10, 0xD6, 0x25};
    auto step = log.Log(PacketType::RX, answer, 4, true);
    EXPECT_TRUE(step.refreshBytesLabel);
    // The rest of the same answer arrives hidden: RXBytesCount rises to 4 + 2 = 6 and the packet
    // count to 3, but the table stays at the headings and two packets.
    step = log.Log(PacketType::RX, answer + 4, 2, false);
    EXPECT_FALSE(step.refreshBytesLabel);
    EXPECT_EQ(Row(log, 2), (std::vector<std::string>{"1", "RX", "4", "01 06 00 10 "}));
    EXPECT_EQ(log.RXBytesCount(), 6);
    EXPECT_EQ(log.TXBytesCount(), 5);
    EXPECT_EQ(log.PacketsCount(), 3);
    EXPECT_EQ(log.RowCount(), 3);
}

TEST(PacketLog, LongReceivedChunkKeepsItsCountAndFirstBytes)
{
    PacketLog log;
    std::vector<std::uint8_t> chunk(20000, 0x5A);
    log.Log(PacketType::RX, chunk.data(), 20000, true);
    EXPECT_EQ(log.CellText(1, 2), "20000");
    const std::string data = log.CellText(1, 3);
    // Only the first MaxStoredBytes bytes are kept, at three characters each, and the extra 3 are
    // the dots that mark the cut. The length cell and the byte total still use the full 20000.
    EXPECT_EQ(data.size(), PacketLog::MaxStoredBytes * 3u + 3);
    EXPECT_EQ(data.substr(data.size() - 6), "5A ...");
    EXPECT_EQ(log.RXBytesCount(), 20000);
}

TEST(PacketLog, ByteCountPassesThirtyTwoBits)
{
    PacketLog log;
    std::uint8_t big[255] = {};
    // 2147483647 / 255 is 8421504 in whole numbers, and two more packets make 8421506 * 255 =
    // 2147484030, just past the 32-bit limit. The packets are logged as hidden, so no rows are
    // written for them.
    const std::int64_t packets = std::numeric_limits<std::int32_t>::max() / 255 + 2;
    for (std::int64_t i = 0; i < packets; ++i)
        log.Log(PacketType::TX, big, 255, false);
    EXPECT_EQ(log.TXBytesCount(), packets * 255);
    EXPECT_GT(log.TXBytesCount(), std::numeric_limits<std::int32_t>::max());
}

} // namespace
