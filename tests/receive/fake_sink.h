/*
 * Builds answer frames for the receive tests and records what the receiving code does with them.
 * Answer and Cat make the input bytes; the code under test then calls FakeSink through the
 * receive::ReceiveSink interface. A received frame is turned into facts, joined to one line of
 * text and put in the log, and clears and purges go into the same log, so a test can check their
 * order among the rows. The plain switches are set by the test beforehand and decide what the sink
 * answers or how it shows parameters.
 */
#pragma once
// Stands in for the main window: records rows (as the table would show
// them), clears, purges, the status line and the two timers.

#include "quorbel/protocol/frame.h"
#include "quorbel/receive/row_texts.h"
#include "quorbel/receive/stream_assembler.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_receive {

using Bytes = std::vector<std::uint8_t>;

// A sealed answer frame: address, length, answer, parameters, operation code, CRC.
inline Bytes Answer(std::uint8_t address, std::uint8_t answer, const Bytes &parameters, std::uint8_t opcode)
{
    // Six bytes surround the parameters: three before them, the operation code and two of CRC
    // after. Three parameters make 9 bytes, with the code at 6 and the CRC at 7 and 8. The length
    // is one byte, so it holds the true size for up to 249 parameters. Seal is given no size, so
    // it comes after everything else is set.
    Bytes f(parameters.size() + 6);
    f[0] = address;
    f[1] = static_cast<std::uint8_t>(f.size());
    f[2] = answer;
    std::copy(parameters.begin(), parameters.end(), f.begin() + 3);
    f[f.size() - 3] = opcode;
    protocol::Seal(f.data());
    return f;
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline std::string JoinCells(const receive::RowFacts &facts, std::uint64_t nr, const std::string_view *name)
{
    std::string row;
    receive::CellBuffer buf;
    for (int c = 0; c < receive::ColumnCount; ++c) {
        if (c)
            row += '|';
        row += receive::CellText(facts, c, nr, name, buf);
    }
    return row;
}

class FakeSink : public receive::ReceiveSink {
public:
    struct Timer {
        bool running = false;
        int interval = 0;
        int restarts = 0;
    };

    std::vector<std::string> log; // rows as "Nr|SAddr|...|Status", "clear", "purge"
    std::vector<receive::FrameKind> kinds;
    std::string status = "untouched";
    bool deleteAutomatically = false;
    bool autoRepeat = false;
    bool ascii = false;
    std::vector<receive::OperationCodeName> opcodes;
    std::uint64_t frameCount = 0;
    Timer timers[2];
    int rowsDone = 0;

    Timer &timer(receive::RxTimer t) { return timers[static_cast<int>(t)]; }
    // Counts the rows added since the sink was made. ClearRXFrames restarts frameCount, the number
    // shown in the next row, but leaves kinds and the earlier log lines in place.
    std::size_t rows() const { return kinds.size(); }

    void AddReceivedRow(const receive::ReceivedFrame &f) override
    {
        const auto facts = receive::FactsOf(f, ascii);
        // The code sits just before the two CRC bytes, at position 3 of a 6-byte frame. Only a
        // complete frame is sure to have it there; otherwise, or when the code is not in the list,
        // the row gets no name.
        const receive::OperationCodeName *entry =
            f.kind == receive::FrameKind::Complete ? receive::FindOperationCode(opcodes, f.Byte(f.length - 3)) : nullptr;
        log.push_back(JoinCells(facts, frameCount, entry ? &entry->Name : nullptr));
        kinds.push_back(f.kind);
        ++frameCount;
    }
    void ReceivedRowsDone() override { ++rowsDone; }
    void ClearRXFrames() override
    {
        log.push_back("clear");
        frameCount = 0;
    }
    void SetStatus(std::string_view text) override { status = text; }
    void RestartTimer(receive::RxTimer t, int intervalMs) override
    {
        // No time passes here: the call is only noted, and restarts also counts the first start.
        auto &tm = timer(t);
        tm.running = true;
        tm.interval = intervalMs;
        ++tm.restarts;
    }
    void StopTimer(receive::RxTimer t) override { timer(t).running = false; }
    void PurgePort() override { log.push_back("purge"); }
    bool DeleteAutomatically() const override { return deleteAutomatically; }
    bool AutoRepeat() const override { return autoRepeat; }
};

} // namespace testing_receive
