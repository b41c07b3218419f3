// The find query of the table and the finder over rows made from the input.
// Input: one byte of choices (mode, column, time columns), the query up to
// the first newline, then frames: a kind byte, a count byte, that many bytes.
// Checked against plain models: the hex text read back from its bytes
// written out again; a row matches when std::search finds the bytes among
// the bytes it keeps, or the lower-cased text in a lower-cased cell.
#include "quorbel/receive/row_find.h"
#include "quorbel/receive/row_store.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>
// Last: its Check macro must not meet a function of that name.
#include "fuzz/fuzz_check.h"

using namespace receive;

namespace {

// protocol::Check is a function here: the check has its own name.
#undef Check
#define Expect(ok) ::fuzzcheck::CheckAt((ok), __LINE__)

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t choices = data[0];
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::size_t newline = rest.find('\n');
    const std::string_view text = rest.substr(0, newline);
    std::string_view frames = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);

    // The parser alone: bytes or a located error, and its bytes read back.
    std::vector<std::uint8_t> bytes;
    std::string error;
    const bool parsed = ParseHexBytes(text, bytes, error);
    Expect(parsed == error.empty());
    if (!parsed) {
        Expect(bytes.empty());
        Expect(error.find(" at character ") != std::string::npos);
        const long at = std::strtol(error.c_str() + error.rfind(' ') + 1, nullptr, 10);
        Expect(at >= 1 && std::size_t(at) <= text.size());
    } else {
        Expect(bytes.size() <= text.size());
        std::string written;
        for (const std::uint8_t b : bytes) {
            char pair[4];
            std::snprintf(pair, sizeof pair, "%02x ", b);
            written += pair;
        }
        std::vector<std::uint8_t> again;
        Expect(ParseHexBytes(written, again, error) && again == bytes);
    }

    // Rows of every kind from the input.
    RowStore rows;
    const std::vector<OperationCodeName> ops{{0x10, "Read"}, {0x41, "Alarm"}};
    rows.SetOperationCodes(ops);
    std::array<std::uint8_t, 256> frame{};
    while (frames.size() >= 2 && rows.Size() < 64) {
        const auto kind = static_cast<FrameKind>(std::uint8_t(frames[0]) % 4);
        const std::size_t n = std::min<std::size_t>(std::uint8_t(frames[1]), frames.size() - 2);
        frame.fill(0);
        std::copy_n(frames.data() + 2, n, frame.begin());
        frames.remove_prefix(2 + n);
        if (n == 0) // the stream hands over no frame without a byte
            continue;
        ReceivedFrame f{kind, frame.data(), int(n), n > 1 ? frame[1] : 0, 0, false, {}};
        if (kind == FrameKind::Complete || kind == FrameKind::Timeout) {
            // What the assembler hands over: a complete frame of 6 bytes or more, whole.
            if (f.length < 6 || (kind == FrameKind::Complete && std::size_t(f.length) > n))
                continue;
        }
        if (kind == FrameKind::Complete)
            f.crcOk = protocol::Check(frame.data(), f.crc);
        f.time.wallUs = (choices & 0x40) ? 1700000000000000 + std::int64_t(rows.Size()) * 1234567 : 0;
        rows.Append(f, (choices & 0x20) != 0, (choices & 0x80) ? std::uint32_t(rows.Size() * 777) : kNoResponse);
    }

    FindQuery query;
    query.mode = (choices & 1) ? FindMode::HexBytes : FindMode::Text;
    query.text = std::string(text);
    query.timeColumns = (choices & 2) != 0;
    const int columns = query.timeColumns ? ColumnCountWithTimes : ColumnCount;
    query.column = ((choices >> 2) & 0x0F) % (columns + 1) - 1; // kAllColumns or a column shown
    RowFinder finder;
    const std::string refused = finder.SetQuery(query);
    Expect(refused.empty() == (query.mode == FindMode::Text || parsed));
    // In two steps: the same as at once.
    finder.Search(rows, rows.Size() / 2);
    finder.Search(rows, rows.Size());
    Expect(finder.Searched() == rows.Size());

    std::vector<std::size_t> expected;
    if (refused.empty()) {
        const std::string folded = Lower(query.text);
        for (std::size_t r = 0; r < rows.Size(); ++r) {
            bool match = false;
            if (query.mode == FindMode::HexBytes) {
                const RowFacts facts = rows.Facts(r);
                match = !bytes.empty() && std::search(facts.bytes, facts.bytes + facts.stored, bytes.begin(),
                                                      bytes.end()) != facts.bytes + facts.stored;
            } else if (!folded.empty()) {
                for (int c = 0; c < columns && !match; ++c) {
                    if (query.column != kAllColumns && c != query.column)
                        continue;
                    CellBuffer buf;
                    const std::string_view cell = c == ColCrc ? CrcCellText(rows.Facts(r), query.timeColumns, buf)
                                                              : rows.CellText(r, c, buf);
                    match = Lower(cell).find(folded) != std::string::npos;
                    Expect(match == finder.CellMatches(rows, r, c));
                }
            }
            if (match)
                expected.push_back(r);
        }
    }
    Expect(finder.Matches() == expected);
    return 0;
}
