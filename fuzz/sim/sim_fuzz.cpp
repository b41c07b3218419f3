// Random bytes and silences for the simulated device (faults off). A plain
// model frames the same stream: a length byte below the shortest command (5 with the designed checksum) drops the two bytes
// read, a frame unfinished after 100 ms of silence is dropped. Every frame
// with a good CRC for the device's address or FF gets exactly one answer:
// a valid frame from the device, answer code 00, the parameters echoed (at
// most 58) and the command code as operation code.
#include "quorbel/protocol/catalogue.h"
#include "quorbel/protocol/frame.h"
#include "sim/device.h"

#include <algorithm>
#include <cstdlib>
#include <deque>

namespace {

// The designed checksum, or one of the catalogue's chosen by the input's
// last byte (read again as input, so that the corpus keeps its meaning).
protocol::Envelope kFrame = protocol::kEnvelope;

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Model {
    std::uint8_t address = 0x01;
    sim::Bytes pending;
    std::uint64_t last = 0;
    std::deque<sim::Bytes> due; // commands that must be answered, in order

    void Idle(std::uint64_t us)
    {
        if (!pending.empty() && us - last >= sim::kSilenceUs)
            pending.clear();
    }
    void Receive(const std::uint8_t *data, std::size_t count, std::uint64_t us)
    {
        if (count == 0)
            return;
        Idle(us);
        pending.insert(pending.end(), data, data + count);
        last = us;
        for (;;) {
            if (pending.size() < std::size_t(kFrame.HeadSize()))
                return;
            const std::size_t length = pending[std::size_t(kFrame.lengthOffset)];
            if (length < std::size_t(kFrame.minCommandLength)) {
                pending.erase(pending.begin(), pending.begin() + kFrame.HeadSize());
                continue;
            }
            if (pending.size() < length)
                return;
            const sim::Bytes f(pending.begin(), pending.begin() + std::ptrdiff_t(length));
            pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(length));
            if (kFrame.Check(f.data(), int(length)).ok &&
                (f[std::size_t(kFrame.addressOffset)] == address || f[std::size_t(kFrame.addressOffset)] == 0xFF))
                due.push_back(f);
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const auto catalogue = protocol::Catalogue();
    const std::size_t choice = size > 0 ? data[size - 1] % (catalogue.size() + 1) : 0;
    sim::Options options;
    if (choice > 0)
        options.checksum = catalogue[choice - 1].checksum;
    kFrame = protocol::MakeEnvelope(options.checksum);
    std::uint64_t now = 0;
    Model model;
    std::size_t answers = 0;
    sim::Device device(
        options, [](std::uint64_t, const std::string &) {},
        [&](std::uint64_t, const sim::Bytes &a) {
            ++answers;
            const int length = int(a.size());
            Check(length >= kFrame.minAnswerLength && length <= kFrame.maxAnswerLength &&
                  a[std::size_t(kFrame.lengthOffset)] == length && kFrame.Check(a.data(), length).ok);
            // Answers come while the bytes that complete their command are
            // handed over, so the model has already framed that command.
            Check(!model.due.empty());
            const sim::Bytes c = model.due.front();
            model.due.pop_front();
            const int params = std::min(kFrame.CommandParameters(int(c.size())), kFrame.MaxAnswerParameters());
            Check(a[std::size_t(kFrame.addressOffset)] == model.address && a[std::size_t(kFrame.codeOffset)] == 0x00 &&
                  length == kFrame.AnswerLength(params));
            const auto from = kFrame.parametersOffset;
            Check(std::equal(c.begin() + from, c.begin() + from + params, a.begin() + from));
            Check(a[std::size_t(kFrame.OperationCodeAt(length))] == c[std::size_t(kFrame.codeOffset)]);
        });
    std::size_t pos = 0;
    while (pos < size) {
        // A step: one byte of timing (high bit: a silence), then a chunk.
        const std::uint8_t step = data[pos++];
        if (step & 0x80) {
            now += 150000;
            model.Idle(now);
            device.Idle(now);
        }
        const std::size_t n = std::min<std::size_t>(step & 0x3F, size - pos);
        model.Receive(data + pos, n, now);
        device.Receive(data + pos, n, now);
        pos += n;
        now += 1000;
    }
    Check(model.due.empty());
    Check(answers == device.AnswersSent());
    return 0;
}
