// Random receive events for the reader-frame rule: the first byte of each
// step says how the next bytes are cut into pieces of one event. The texts
// shown must match a plain reading of the rule: append the event; exactly
// 11 bytes show bytes 4 to 8 and empty the buffer; more than 11 empty it.
#include "tagview/logic/trame.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

struct Model {
    std::vector<std::uint8_t> buffer;
    std::string dec = "?";
    std::string hex = "?";

    bool Event(const std::uint8_t *bytes, std::size_t count)
    {
        buffer.insert(buffer.end(), bytes, bytes + count);
        bool shown = false;
        if (buffer.size() == 11) {
            dec.clear();
            hex.clear();
            char b[8];
            for (int p = 4; p <= 8; ++p) {
                std::snprintf(b, sizeof b, " %u", unsigned(buffer[p - 1]));
                dec += b;
                std::snprintf(b, sizeof b, " %02X", unsigned(buffer[p - 1]));
                hex += b;
            }
            buffer.clear();
            shown = true;
        }
        if (buffer.size() > 11)
            buffer.clear();
        return shown;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tagview::TrameAssembler t;
    Model model;
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t event = 1 + data[pos++] % 32;
        const std::size_t end = pos + event < size ? pos + event : size;
        const std::size_t cut = pos + (end - pos) / 2;
        t.Feed(data + pos, cut - pos);
        t.Feed(data + cut, end - cut);
        const bool shown = t.Finish();
        Check(shown == model.Event(data + pos, end - pos));
        Check(model.dec == t.DecText());
        Check(model.hex == t.HexText());
        Check(model.buffer.size() == t.Buffered());
        pos = end;
    }
    return 0;
}
