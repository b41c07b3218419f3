// Random receive events for the reader-frame rule: the first byte of each
// step says how the next bytes are cut into pieces of one event.
#include "tagview/logic/trame.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tagview::TrameAssembler t;
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t event = 1 + data[pos++] % 32;
        const std::size_t end = pos + event < size ? pos + event : size;
        const std::size_t cut = pos + (end - pos) / 2;
        t.Feed(data + pos, cut - pos);
        t.Feed(data + cut, end - cut);
        t.Finish();
        pos = end;
        if (t.Buffered() >= tagview::kTrameLength)
            std::abort(); // a whole frame is never left waiting
        if (std::strlen(t.DecText()) > 20 || std::strlen(t.HexText()) > 15)
            std::abort();
    }
    return 0;
}
