// Feeds the stream assembler chunks, time-outs, sends and check-box changes
// read from the input, and after every step checks it against a plain model
// of the same rules (a vector of unfinished bytes): positions inside the
// buffer, nothing stored past WritePos, the same rows in the same order, the
// same clears and status line. Every row's cell texts are made as well.
#include "quorbel/protocol/catalogue.h"
#include "quorbel/protocol/frame.h"
#include "quorbel/receive/row_texts.h"
#include "quorbel/receive/stream_assembler.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
// Last: its Check macro must not meet a function of that name.
#include "fuzz/fuzz_check.h"

namespace {

using receive::FrameKind;
// The checksum of a run: the designed one, or one of the catalogue's chosen
// by the input's last byte (read again as input, so that the corpus keeps
// its meaning).
protocol::Envelope kFrame = protocol::kEnvelope;
// The owner's check by a name that this file's Check macro leaves alone.
protocol::Verdict CheckFrame(const std::uint8_t *p, int length)
{
    return (kFrame.Check)(p, length); // in parentheses: no macro
}

// buffered is kept for the time-out kinds only: for the others it depends on
// how a chunk was split into stores, and no text reads it.
struct Row {
    FrameKind kind;
    int length, buffered;
    std::vector<std::uint8_t> bytes; // the part a row reads
    protocol::ChecksumValue crc;
    bool crcOk;
    bool operator==(const Row &) const = default;
};

int TimeoutBuffered(FrameKind kind, int buffered)
{
    return kind == FrameKind::Timeout || kind == FrameKind::ShortTimeout ? buffered : -1;
}

class Sink : public receive::ReceiveSink {
public:
    std::vector<std::string> events; // "row", "clear"
    std::vector<Row> rows;
    std::string status;
    bool del = false, autoRepeat = false;
    bool timerRunning[2] = {};
    bool texts = true; // made for every row but those of a flood

    void AddReceivedRow(const receive::ReceivedFrame &f) override
    {
        // Positions not received read zero, all 256 of them.
        for (int i = std::max(f.buffered, 0); i < 256; ++i)
            Check(f.bytes[i] == 0 || i < f.buffered);
        const int n = receive::RowByteCount(f);
        rows.push_back({f.kind, f.length, TimeoutBuffered(f.kind, f.buffered), std::vector<std::uint8_t>(f.bytes, f.bytes + n),
                        f.kind == FrameKind::Complete ? f.crc : protocol::ChecksumValue(0),
                        f.kind == FrameKind::Complete && f.crcOk});
        events.push_back("row");
        if (!texts)
            return;
        receive::CellBuffer buf;
        const std::string_view name = "name";
        for (bool ascii : {false, true}) {
            const auto facts = receive::FactsOf(f, ascii);
            for (int c = 0; c < receive::ColumnCount; ++c)
                Check(receive::CellText(facts, c, rows.size(), &name, buf).size() <= buf.size());
        }
    }
    void ClearRXFrames() override { events.push_back("clear"); }
    void SetStatus(std::string_view text) override { status = text; }
    void RestartTimer(receive::RxTimer t, int) override { timerRunning[static_cast<int>(t)] = true; }
    void StopTimer(receive::RxTimer t) override { timerRunning[static_cast<int>(t)] = false; }
    void PurgePort() override {}
    bool DeleteAutomatically() const override { return del; }
    bool AutoRepeat() const override { return autoRepeat; }
};

// The rules over a plain vector: no positions, no buffer end.
struct Model {
    std::vector<std::uint8_t> bytes; // the unfinished ones start at head
    std::size_t head = 0;
    int frameLength = 0;
    bool timedOut = false, completed = false, answerPending = false;
    std::vector<std::string> events;
    std::vector<Row> rows;
    std::string status;

    std::size_t Size() const { return bytes.size() - head; }
    const std::uint8_t *Data() const { return bytes.data() + head; }
    int Byte(std::size_t i) const { return i < Size() ? Data()[i] : 0; }
    void Empty()
    {
        bytes.clear();
        head = 0;
    }

    void Extract()
    {
        const int buffered = static_cast<int>(Size());
        const std::uint8_t *p = Data();
        Row r{FrameKind::Complete, frameLength, buffered, {}, 0, false};
        std::size_t consumed;
        if (frameLength < kFrame.minAnswerLength) {
            r.kind = timedOut ? FrameKind::ShortTimeout : FrameKind::Short;
            r.bytes.assign(p, p + std::min(buffered, kFrame.HeadSize()));
            consumed = kFrame.HeadSize();
        } else if (timedOut) {
            r.kind = FrameKind::Timeout;
            r.bytes.assign(p, p + std::min(buffered, frameLength));
            consumed = static_cast<std::size_t>(frameLength);
        } else {
            r.bytes.assign(p, p + frameLength);
            const protocol::Verdict v = CheckFrame(p, frameLength);
            r.crc = v.computed;
            r.crcOk = v.ok;
            consumed = static_cast<std::size_t>(frameLength);
        }
        r.buffered = TimeoutBuffered(r.kind, r.buffered);
        rows.push_back(r);
        events.push_back("row");
        head += std::min(consumed, Size());
    }

    void Chunk(const std::uint8_t *data, std::size_t n, bool del)
    {
        bytes.erase(bytes.begin(), bytes.begin() + head);
        head = 0;
        bytes.insert(bytes.end(), data, data + n);
        timedOut = false;
        if (answerPending && del) {
            answerPending = false;
            events.push_back("clear");
        }
        frameLength = Byte(kFrame.lengthOffset);
        const std::size_t buffered = Size();
        if (buffered >= kFrame.HeadSize())
            status = frameLength < kFrame.minAnswerLength || frameLength > kFrame.maxAnswerLength
                         ? "Warning: incorrect frame length (" + std::to_string(frameLength) + " bytes)"
                         : "";
        if (buffered < kFrame.HeadSize() || buffered < static_cast<std::size_t>(frameLength))
            return;
        do {
            Extract();
            frameLength = Byte(kFrame.lengthOffset);
        } while (Size() >= kFrame.HeadSize() && Size() >= static_cast<std::size_t>(frameLength));
        completed = true;
        status.clear();
    }

    void Expire()
    {
        timedOut = true;
        if (completed)
            completed = false;
        else if (Size() > 0)
            Extract();
        Empty();
    }
};

struct Input {
    const std::uint8_t *data;
    std::size_t size, at = 0;
    std::uint8_t Next() { return at < size ? data[at++] : 0; }
    bool Done() const { return at >= size; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto catalogue = protocol::Catalogue();
    const std::size_t choice = size > 0 ? data[size - 1] % (catalogue.size() + 1) : 0;
    kFrame = choice == 0 ? protocol::kEnvelope : protocol::MakeEnvelope(catalogue[choice - 1].checksum);
    Sink sink;
    auto stream = std::make_unique<receive::StreamAssembler>(sink);
    stream->SetChecksum(kFrame.checksum);
    Model model;
    Input in{data, size};
    std::vector<std::uint8_t> chunk;
    std::uint32_t seed = 1;
    int floods = 0;

    while (!in.Done()) {
        const std::uint8_t op = in.Next();
        bool statusKnown = true;
        switch (op % 8) {
        case 0: case 1: case 2: case 3: { // a chunk from the input
            const std::size_t n = 1 + in.Next() % (op % 4 == 3 ? 255 : 24);
            chunk.clear();
            for (std::size_t i = 0; i < n; ++i)
                chunk.push_back(in.Next());
            stream->Receive(chunk.data(), static_cast<int>(n));
            model.Chunk(chunk.data(), n, sink.del);
            break;
        }
        case 4:
            if (sink.timerRunning[0]) {
                stream->UARTTimeoutTimer();
                model.Expire();
            }
            break;
        case 5:
            if (sink.timerRunning[1]) {
                stream->TimeForDataTimerTimer();
                if (sink.del && sink.autoRepeat)
                    model.events.push_back("clear");
            }
            break;
        case 6: { // check boxes, a repeated send, a single send
            const std::uint8_t f = in.Next();
            sink.del = f & 1;
            sink.autoRepeat = f & 2;
            if (f & 4) {
                // A send: what is buffered, and the frame it completed, go.
                stream->ResetStreamBuffer(true);
                model.Empty();
                model.completed = false;
            }
            if (f & 8) {
                stream->SetRepeatAnswerPending(true);
                model.answerPending = true;
            }
            break;
        }
        case 7: { // a flood of valid frames, maybe larger than the stream
            const std::size_t n = std::size_t(in.Next()) * 300 + 1;
            if (++floods > 1)
                break;
            chunk.clear();
            seed = seed * 1103515245u + 12345u + op;
            while (chunk.size() < n) {
                seed = seed * 1103515245u + 12345u;
                const int length =
                    kFrame.AnswerLength(static_cast<int>((seed >> 16) % (kFrame.MaxAnswerParameters() + 1)));
                const std::size_t at = chunk.size();
                chunk.resize(at + length);
                for (int i = 0; i < length; ++i)
                    chunk[at + i] = static_cast<std::uint8_t>(seed >> (i % 24));
                chunk[at + kFrame.lengthOffset] = static_cast<std::uint8_t>(length);
                kFrame.Seal(&chunk[at]);
            }
            chunk.resize(n); // the last one cut
            sink.texts = false;
            stream->Receive(chunk.data(), static_cast<int>(n));
            sink.texts = true;
            model.Chunk(chunk.data(), n, sink.del);
            // Stored in several stores, each of which sets the line.
            statusKnown = n <= 63745;
            break;
        }
        }
        if (!statusKnown)
            model.status = sink.status;

        Check(0 <= stream->ReadPos() && stream->ReadPos() <= stream->WritePos());
        Check(stream->WritePos() <= receive::StreamAssembler::MaxWritePos);
        Check(stream->WritePos() - stream->ReadPos() == static_cast<int>(model.Size()));
        const auto buf = stream->StreamBuffer();
        static const std::uint8_t zeros[receive::StreamAssembler::StreamBufferSize + 256] = {};
        Check(std::memcmp(buf.data() + stream->WritePos(), zeros, buf.size() - stream->WritePos()) == 0);
        Check(std::equal(model.Data(), model.Data() + model.Size(), buf.begin() + stream->ReadPos()));
        Check(sink.rows == model.rows);
        Check(sink.events == model.events);
        sink.rows.clear(); // compared; only the next step's are of interest
        model.rows.clear();
        sink.events.clear();
        model.events.clear();
        Check(sink.status == model.status);
        Check(stream->RepeatAnswerPending() == model.answerPending);
    }
    return 0;
}
