// Every checksum of the catalogue, a parametric one and both byte orders:
// the editor seals a command with it, the receive stream cuts that frame and
// the device's answer to it and finds "CRC OK", one flipped bit gives
// "CRC FAIL", and the CRC cell shows the checksum's bytes as they lie in
// the frame.
#include "quorbel/protocol/catalogue.h"
#include "quorbel/receive/row_store.h"
#include "quorbel/receive/stream_assembler.h"
#include "quorbel/transmit/hex_field.h"
#include "quorbel/transmit/tx_editor.h"
#include "sim/device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Rows into a store, as the window keeps them.
class Sink : public receive::ReceiveSink {
public:
    receive::RowStore store;
    std::string status;
    void AddReceivedRow(const receive::ReceivedFrame &frame) override { store.Append(frame, false); }
    void ClearRXFrames() override {}
    void SetStatus(std::string_view text) override { status = text; }
    void RestartTimer(receive::RxTimer, int) override {}
    void StopTimer(receive::RxTimer) override {}
    void PurgePort() override {}
    bool DeleteAutomatically() const override { return false; }
    bool AutoRepeat() const override { return false; }
};

std::string Cell(const receive::RowStore &store, std::size_t row, int column)
{
    receive::CellBuffer buf;
    return std::string(store.CellText(row, column, buf));
}

// The checksum worked out apart from the code under test: bit by bit, or
// the plain sum and XOR.
protocol::ChecksumValue Reference(const protocol::Checksum &c, const std::uint8_t *data, int count)
{
    unsigned sum = 0, x = 0;
    for (int i = 0; i < count; ++i) {
        sum += data[i];
        x ^= data[i];
    }
    switch (c.kind) {
    case protocol::ChecksumKind::Sum8:
        return sum & 0xFF;
    case protocol::ChecksumKind::Xor8:
        return x;
    case protocol::ChecksumKind::Crc:
        break;
    }
    return protocol::Checksum::BitwiseCrc(c.crc, data, static_cast<std::uint8_t>(count));
}

std::vector<protocol::Checksum> Checksums()
{
    std::vector<protocol::Checksum> all;
    for (const protocol::CatalogueEntry &e : protocol::Catalogue()) {
        all.push_back(e.checksum);
        protocol::Checksum other = e.checksum;
        other.highByteFirst = !other.highByteFirst;
        all.push_back(other);
    }
    // CRC-16/GENIBUS: in no entry, so computed bit by bit.
    all.push_back(protocol::ParametricCrc({16, 0x1021, 0xFFFF, false, false, 0xFFFF}, true));
    return all;
}

std::string NameOf(const protocol::Checksum &c)
{
    return std::string(c.name ? c.name : "parametric") + (c.highByteFirst ? " high-first" : " low-first");
}

TEST(ChecksumPath, SealedCutJudgedAndAnswered)
{
    for (const protocol::Checksum &c : Checksums()) {
        const std::string name = NameOf(c);
        const protocol::Envelope e = protocol::MakeEnvelope(c);
        const int w = c.width;

        // The editor: address FF, command 01, parameters 01 02 AB.
        std::uint8_t tx[protocol::TxFrameSize] = {};
        transmit::SetTargetAddress(tx, "ff");
        transmit::SetCommandCode(tx, 0x01);
        const transmit::ParametersOutcome p = transmit::ApplyParameters(tx, "01 02 ab", true, e);
        ASSERT_TRUE(p.frameChanged) << name;
        const int length = tx[protocol::LengthOffset];
        EXPECT_EQ(length, 6 + w) << name;
        const transmit::CrcOutcome boxes = transmit::UpdateTxCrc(tx, true, "", "", e);
        std::uint8_t expected[protocol::kMaxChecksumWidth];
        c.Put(Reference(c, tx, 6), expected);
        EXPECT_EQ(Bytes(tx + 6, tx + length), Bytes(expected, expected + w)) << name;
        // The edits hold those bytes in frame order.
        std::string shown;
        for (int i = 0; i < w; ++i)
            shown += transmit::HexByteText(expected[i]);
        EXPECT_EQ(boxes.highText + boxes.lowText, shown) << name;
        EXPECT_EQ(boxes.highText.size(), w == 4 ? 4u : 2u) << name;

        // The device answers it with the same checksum: the parameters echoed.
        sim::Options options;
        options.checksum = c;
        std::vector<Bytes> answers;
        sim::Device device(options, [](std::uint64_t, const std::string &) {},
                           [&](std::uint64_t, const Bytes &a) { answers.push_back(a); });
        device.Receive(tx, static_cast<std::size_t>(length), 1000);
        ASSERT_EQ(answers.size(), 1u) << name;
        const Bytes &answer = answers[0];
        ASSERT_EQ(answer.size(), static_cast<std::size_t>(7 + w)) << name;
        EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 7), (Bytes{0x01, std::uint8_t(7 + w), 0x00, 0x01, 0x02, 0xAB, 0x01}))
            << name;
        c.Put(Reference(c, answer.data(), 7), expected);
        EXPECT_EQ(Bytes(answer.begin() + 7, answer.end()), Bytes(expected, expected + w)) << name;

        // A frame of another checksum gets no answer.
        std::uint8_t flipped[protocol::TxFrameSize];
        std::copy_n(tx, length, flipped);
        flipped[3] ^= 0x10;
        device.Receive(flipped, static_cast<std::size_t>(length), 2000);
        EXPECT_EQ(answers.size(), 1u) << name;

        // The stream: the command, the answer, then the answer with one bit
        // flipped, each cut by its length and judged.
        Sink sink;
        receive::StreamAssembler stream(sink);
        stream.SetChecksum(c);
        stream.Receive(tx, length);
        stream.Receive(answer.data(), static_cast<int>(answer.size()));
        Bytes bad = answer;
        bad[4] ^= 0x04;
        stream.Receive(bad.data(), static_cast<int>(bad.size()));
        ASSERT_EQ(sink.store.Size(), 3u) << name;
        EXPECT_EQ(Cell(sink.store, 0, receive::ColStatus), "CRC OK") << name;
        EXPECT_EQ(Cell(sink.store, 1, receive::ColStatus), "CRC OK") << name;
        EXPECT_EQ(Cell(sink.store, 2, receive::ColStatus), "CRC FAIL") << name;
        EXPECT_EQ(sink.status, "") << name;
        // The operation code lies in front of the checksum, whatever its width.
        EXPECT_EQ(Cell(sink.store, 1, receive::ColOperationCode), "0x01") << name;
        EXPECT_EQ(Cell(sink.store, 1, receive::ColParameters), "01 02 AB ") << name;
    }
}

// The CRC cell for each width: the computed checksum's bytes, and beside
// them the ones that came for a CRC FAIL row.
TEST(ChecksumPath, CrcCellForEachWidth)
{
    const struct {
        const char *name;
        const char *cell, *failCell;
    } cases[] = {
        // 01 LL 00 AB 01: CRC-8 9E; CRC-16/MODBUS 44A6, low byte first;
        // CRC-32 BCBEC493, low byte first.
        {"CRC-8/SMBUS", "9E", "9E / 9F"},
        {"CRC-16/MODBUS", "A6 44", "A6 44 / A6 45"},
        {"CRC-32/ISO-HDLC", "93 C4 BE BC", "93 C4 BE BC / 93 C4 BE BD"},
    };
    for (const auto &c : cases) {
        const protocol::Checksum &checksum = protocol::FindCatalogued(c.name)->checksum;
        const Bytes answer = sim::BuildAnswer(0x01, 0x00, std::vector<std::uint8_t>{0xAB}.data(), 1, 0x01,
                                              protocol::MakeEnvelope(checksum));
        Bytes bad = answer;
        bad.back() ^= 0x01;
        Sink sink;
        receive::StreamAssembler stream(sink);
        stream.SetChecksum(checksum);
        stream.Receive(answer.data(), static_cast<int>(answer.size()));
        stream.Receive(bad.data(), static_cast<int>(bad.size()));
        ASSERT_EQ(sink.store.Size(), 2u) << c.name;
        EXPECT_EQ(Cell(sink.store, 0, receive::ColCrc), c.cell) << c.name;
        receive::CellBuffer buf;
        EXPECT_EQ(receive::CrcCellText(sink.store.Facts(1), true, buf), c.failCell) << c.name;
        EXPECT_EQ(sink.store.WidestChecksum(), checksum.width) << c.name;
    }
}

// Loading another file changes the checksum of the rows to come, never of
// those already cut.
TEST(ChecksumPath, RowsKeepTheChecksumTheyWereCutWith)
{
    const protocol::Checksum &crc32 = protocol::FindCatalogued("CRC-32/ISO-HDLC")->checksum;
    const protocol::Checksum &xor8 = protocol::FindCatalogued("XOR-8")->checksum;
    const std::uint8_t param = 0xAB;
    Sink sink;
    receive::StreamAssembler stream(sink);
    for (const protocol::Checksum *c : {&crc32, &xor8}) {
        stream.SetChecksum(*c);
        const Bytes a = sim::BuildAnswer(0x01, 0x00, &param, 1, 0x42, protocol::MakeEnvelope(*c));
        stream.Receive(a.data(), static_cast<int>(a.size()));
    }
    stream.SetChecksum(protocol::kDefaultChecksum);
    ASSERT_EQ(sink.store.Size(), 2u);
    for (std::size_t r = 0; r < 2; ++r) {
        EXPECT_EQ(Cell(sink.store, r, receive::ColStatus), "CRC OK") << r;
        EXPECT_EQ(Cell(sink.store, r, receive::ColOperationCode), "0x42") << r;
        EXPECT_EQ(Cell(sink.store, r, receive::ColParameters), "AB ") << r;
    }
    EXPECT_EQ(Cell(sink.store, 0, receive::ColCrc).size(), 11u);
    EXPECT_EQ(Cell(sink.store, 1, receive::ColCrc).size(), 2u);
    EXPECT_EQ(sink.store.WidestChecksum(), 4);
}

// CRC typed by hand: the edits' digits go to the checksum's bytes.
TEST(ChecksumPath, TypedCrcFillsEveryByte)
{
    const struct {
        const char *name;
        const char *first, *second;
        Bytes bytes;
    } cases[] = {
        {"CRC-8/MAXIM-DOW", "5a", "77", {0x5A}},
        {"CRC-16/KERMIT", "12", "34", {0x12, 0x34}},
        {"CRC-32/ISO-HDLC", "dead", "f", {0xDE, 0xAD, 0x00, 0x0F}},
        {"CRC-32/ISO-HDLC", "1beef", "zz", {0xBE, 0xEF, 0x00, 0x00}},
    };
    for (const auto &c : cases) {
        const protocol::Envelope e = protocol::MakeEnvelope(protocol::FindCatalogued(c.name)->checksum);
        std::uint8_t tx[protocol::TxFrameSize] = {};
        transmit::ApplyParameters(tx, "01", true, e);
        const int length = tx[protocol::LengthOffset];
        const transmit::CrcOutcome o = transmit::UpdateTxCrc(tx, false, c.first, c.second, e);
        EXPECT_FALSE(o.rewriteEdits) << c.name;
        EXPECT_EQ(Bytes(tx + e.ChecksumAt(length), tx + length), c.bytes) << c.name << " " << c.first;
    }
}

// A 4-byte checksum leaves room for 248 parameter bytes.
TEST(ChecksumPath, WiderChecksumLeavesFewerParameters)
{
    std::string text;
    for (int i = 0; i < 249; ++i)
        text += "00 ";
    const protocol::Envelope e = protocol::MakeEnvelope(protocol::FindCatalogued("CRC-32/ISO-HDLC")->checksum);
    std::uint8_t tx[protocol::TxFrameSize] = {};
    const transmit::ParametersOutcome refused = transmit::ApplyParameters(tx, text, true, e);
    EXPECT_FALSE(refused.frameChanged);
    EXPECT_STREQ(refused.status, transmit::StatusTooLongFrame);
    text.resize(text.size() - 3);
    const transmit::ParametersOutcome taken = transmit::ApplyParameters(tx, text, true, e);
    EXPECT_TRUE(taken.frameChanged);
    EXPECT_EQ(tx[protocol::LengthOffset], 255);
}

} // namespace
