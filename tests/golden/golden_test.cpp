// Every example definition file without additions (and a few fixtures)
// driven through the real pieces: the editor seals each command with a few
// parameter texts, the receive stream cuts a fixed byte stream of good, bad, short and cut-off
// answers into rows, the rows give their texts and their export, and the
// simulated device answers the editor's frames. The whole transcript is
// compared with one recorded in expected/: a file that chooses nothing new
// must give byte for byte what it always gave.
//
// QUORBEL_GOLDEN_RECORD=1 writes the transcripts instead (only ever on
// purpose, after checking the difference by hand).
#include "quorbel/definitions/definitions.h"
#include "quorbel/receive/row_csv.h"
#include "quorbel/receive/row_store.h"
#include "quorbel/receive/stream_assembler.h"
#include "quorbel/transmit/tx_editor.h"
#include "sim/device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string Hex(const std::uint8_t *data, std::size_t count)
{
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", data[i]);
        s += b;
    }
    return s;
}

std::string Hex(const Bytes &b)
{
    return Hex(b.data(), b.size());
}

// The stream is made here, apart from the code under test: CRC-16/XMODEM
// bit by bit, high byte first.
std::uint16_t Xmodem(const std::uint8_t *data, std::size_t count)
{
    unsigned crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= unsigned{data[i]} << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
        crc &= 0xFFFF;
    }
    return static_cast<std::uint16_t>(crc);
}

Bytes Answer(std::uint8_t address, std::uint8_t answer, const Bytes &params, std::uint8_t opcode)
{
    Bytes f{address, static_cast<std::uint8_t>(params.size() + 6), answer};
    f.insert(f.end(), params.begin(), params.end());
    f.push_back(opcode);
    const std::uint16_t crc = Xmodem(f.data(), f.size());
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    f.push_back(static_cast<std::uint8_t>(crc));
    return f;
}

std::string ReadFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Stands in for the window: rows into a store, status lines and clears noted.
class Sink : public receive::ReceiveSink {
public:
    receive::RowStore store;
    std::string notes;
    bool ascii = false;
    std::string log;

    void AddReceivedRow(const receive::ReceivedFrame &frame) override
    {
        store.Append(frame, ascii, static_cast<std::uint32_t>(store.Size() * 1000 + 250));
        receive::AppendLogReceived(log, frame, static_cast<std::uint32_t>(store.Size() * 1000));
        ascii = !ascii;
    }
    void ClearRXFrames() override { notes += "clear\n"; }
    void SetStatus(std::string_view text) override
    {
        if (!text.empty())
            notes += "status: " + std::string(text) + "\n";
    }
    void RestartTimer(receive::RxTimer, int) override {}
    void StopTimer(receive::RxTimer) override {}
    void PurgePort() override {}
    bool DeleteAutomatically() const override { return false; }
    bool AutoRepeat() const override { return false; }
};

const char *const kParameterTexts[] = {"", "01 02", "$AB", "ff 0 7f $Kitchen", "1 2 3 4 5 6 7 8 9 a b c d e f 10"};

// The editor: each command with each text, sealed ("Auto"), and once with a
// CRC typed by hand. Gives the sealed frames for the device.
std::vector<Bytes> Editor(const definitions::Definitions &defs, std::string &out)
{
    std::vector<Bytes> frames;
    out += "== editor\n";
    std::uint8_t tx[protocol::TxFrameSize] = {};
    for (const char *address : {"ff", "1"}) {
        transmit::SetTargetAddress(tx, address);
        for (const auto &command : defs.Commands) {
            transmit::SetCommandCode(tx, command.Code);
            for (const char *text : kParameterTexts) {
                const transmit::ParametersOutcome p = transmit::ApplyParameters(tx, text, true);
                const transmit::CrcOutcome c = transmit::UpdateTxCrc(tx, true, "", "");
                const int length = tx[protocol::LengthOffset];
                out += command.Name + " [" + text + "] " + p.status + " " + p.lengthText + " | " +
                       Hex(tx, static_cast<std::size_t>(length)) + " | " + c.highText + " " + c.lowText + "\n";
                frames.emplace_back(tx, tx + length);
            }
            const transmit::CrcOutcome typed = transmit::UpdateTxCrc(tx, false, "1a", "zz");
            out += command.Name + " typed CRC " + (typed.rewriteEdits ? "rewrites" : "keeps") + " | " +
                   Hex(tx, tx[protocol::LengthOffset]) + "\n";
        }
    }
    return frames;
}

// The fixed stream: an answer for every operation code and one unknown,
// of growing length, a bad CRC, a short one, an over-long one, then a frame
// cut off by the silence and a lone byte cut off by the next.
void Receive(const definitions::Definitions &defs, std::string &out)
{
    Sink sink;
    std::vector<receive::OperationCodeName> names;
    for (const auto &op : defs.Operationcodes)
        names.push_back({op.Code, op.Name});
    sink.store.SetOperationCodes(names);
    receive::StreamAssembler stream(sink);

    Bytes all;
    std::vector<std::uint8_t> codes;
    for (const auto &op : defs.Operationcodes)
        codes.push_back(op.Code);
    codes.push_back(0xEE);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        Bytes params;
        for (std::size_t k = 0; k < (i * 5) % 59; ++k)
            params.push_back(static_cast<std::uint8_t>(0x20 + k * 3 + i));
        const Bytes a = Answer(0x01, static_cast<std::uint8_t>(i % 3), params, codes[i]);
        all.insert(all.end(), a.begin(), a.end());
    }
    Bytes bad = Answer(0x02, 0x00, {0x00, 0xEB}, codes.front());
    bad.back() ^= 0x01;
    all.insert(all.end(), bad.begin(), bad.end());
    const Bytes tooShort{0x03, 0x02};
    all.insert(all.end(), tooShort.begin(), tooShort.end());
    Bytes longParams(60, 0x55);
    const Bytes overLong = Answer(0x04, 0x00, longParams, codes.front());
    all.insert(all.end(), overLong.begin(), overLong.end());

    // In chunks of odd sizes, as a port hands them over.
    std::size_t at = 0;
    for (std::size_t n = 1; at < all.size(); n = n % 17 + 3) {
        const std::size_t take = std::min(n, all.size() - at);
        stream.Receive(all.data() + at, static_cast<int>(take), {1700000000000000 + std::int64_t(at) * 1000, 1});
        at += take;
    }
    stream.UARTTimeoutTimer();
    const Bytes cutOff = Answer(0x05, 0x00, {0x01, 0x02, 0x03}, codes.front());
    stream.Receive(cutOff.data(), static_cast<int>(cutOff.size()) - 2);
    stream.UARTTimeoutTimer();
    const std::uint8_t lone = 0x06;
    stream.Receive(&lone, 1);
    stream.UARTTimeoutTimer();

    out += "== rows\n";
    receive::CellBuffer buf;
    for (std::size_t r = 0; r < sink.store.Size(); ++r) {
        for (int c = 0; c < receive::ColumnCount; ++c)
            out += std::string(c ? "|" : "") + std::string(sink.store.CellText(r, c, buf));
        const receive::RowFacts facts = sink.store.Facts(r);
        out += " || " + std::string(receive::CrcCellText(facts, true, buf));
        out += " || " + std::string(receive::CrcFailTip(facts, buf)) + "\n";
    }
    out += "== notes\n" + sink.notes;
    out += "== export\n";
    std::string csv;
    receive::AppendExportHeader(csv);
    for (std::size_t r = 0; r < sink.store.Size(); ++r)
        receive::AppendExportRow(csv, sink.store, r);
    out += csv;
    out += "== log\n";
    std::string log;
    receive::AppendLogHeader(log);
    out += log + sink.log;
}

void Device(const definitions::Definitions &defs, const std::vector<Bytes> &frames, std::string &out)
{
    std::set<std::uint8_t> codes;
    for (const auto &c : defs.Commands)
        codes.insert(c.Code);
    sim::Options plain;
    plain.knownCodes = codes;
    sim::Options faulty = plain;
    faulty.corruptEvery = 3;
    faulty.truncateEvery = 4;
    faulty.shortEvery = 5;
    faulty.skipEvery = 7;
    for (const sim::Options &o : {plain, faulty}) {
        out += "== device\n";
        sim::Device device(
            o, [&](std::uint64_t, const std::string &line) { out += "log: " + line + "\n"; },
            [&](std::uint64_t, const Bytes &answer) { out += "answer: " + Hex(answer) + "\n"; });
        std::uint64_t us = 0;
        for (Bytes f : frames) {
            device.Receive(f.data(), f.size(), us += 1000);
            f.back() ^= 0x80; // and once with a bad checksum
            device.Receive(f.data(), f.size(), us += 1000);
        }
        out += "answer of unknown code 0xEE: " + Hex(sim::BuildAnswer(0x01, 0x01, nullptr, 0, 0xEE)) + "\n";
        out += "stream answers: " + Hex(sim::StreamAnswer(0x01, 1)) + " / " + Hex(sim::StreamAnswer(0x01, 2)) + "\n";
    }
}

std::string Transcript(const fs::path &file)
{
    const definitions::Definitions defs = definitions::ReadDefinitions(ReadFile(file));
    std::string out;
    const std::vector<Bytes> frames = Editor(defs, out);
    Receive(defs, out);
    Device(defs, frames, out);
    return out;
}

// Whether a file has a line of the additions ("#checksum", "#field"): such
// a file chooses something new, and is tested by what it chooses.
bool HasAdditions(const fs::path &file)
{
    std::istringstream lines(ReadFile(file));
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t start = line.find_first_not_of(" \t\r\v\f");
        if (start != std::string::npos && (line.compare(start, 9, "#checksum") == 0 || line.compare(start, 6, "#field") == 0))
            return true;
    }
    return false;
}

std::vector<fs::path> Files()
{
    std::vector<fs::path> files;
    for (const char *dir : {GOLDEN_EXAMPLES_DIR, GOLDEN_FIXTURES_DIR})
        for (const auto &entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".frm" && !HasAdditions(entry.path()))
                files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Golden, FilesWithoutAdditionsGiveWhatTheyAlwaysGave)
{
    const bool record = std::getenv("QUORBEL_GOLDEN_RECORD") != nullptr;
    const std::vector<fs::path> files = Files();
    ASSERT_GE(files.size(), 2u);
    for (const fs::path &file : files) {
        const fs::path expected = fs::path(GOLDEN_EXPECTED_DIR) / (file.stem().string() + ".txt");
        const std::string got = Transcript(file);
        if (record) {
            std::ofstream(expected, std::ios::binary) << got;
            continue;
        }
        ASSERT_TRUE(fs::exists(expected)) << expected << " is missing";
        const std::string want = ReadFile(expected);
        if (got == want)
            continue;
        // The first line that differs, so that the failure says where.
        std::istringstream a(got), b(want);
        std::string la, lb;
        int line = 0;
        while (true) {
            ++line;
            const bool moreA = static_cast<bool>(std::getline(a, la));
            const bool moreB = static_cast<bool>(std::getline(b, lb));
            if (la != lb || moreA != moreB)
                break;
        }
        ADD_FAILURE() << file.filename() << " line " << line << ":\n got:      " << la << "\n expected: " << lb;
    }
}

} // namespace
