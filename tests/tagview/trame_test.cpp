// The reader-frame rule, one row per chunk sequence. Each chunk is one
// receive event; the rows run twice: each event read in one piece, and each
// event read byte by byte (the window reads large events in pieces).

#include "tagview/logic/trame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Frame(std::uint8_t first)
{
    Bytes f(tagview::kTrameLength);
    for (std::size_t i = 0; i < f.size(); ++i)
        f[i] = static_cast<std::uint8_t>(first + i);
    return f;
}

// Bytes 1-3 and 9-11 are never looked at; fill them with something else.
Bytes WithTag(Bytes tag)
{
    Bytes f{0xAA, 0xBB, 0xCC};
    f.insert(f.end(), tag.begin(), tag.end());
    f.insert(f.end(), {0xDD, 0xEE, 0xFF});
    return f;
}

Bytes Slice(const Bytes &b, std::size_t from, std::size_t count)
{
    return Bytes(b.begin() + from, b.begin() + from + count);
}

Bytes Join(const Bytes &a, const Bytes &b)
{
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

const Bytes kExample = WithTag({0x00, 0x12, 0xAB, 0xFF, 0x07});
const Bytes kA = Frame(0x10), kB = Frame(0x20), kC = Frame(0x30);

struct Case {
    const char *name;
    std::vector<Bytes> events;
    int framesShown;
    std::string dec;
    std::string hex;
    std::size_t buffered;
};

const Case kCases[] = {
    {"ElevenInOne", {kExample}, 1, " 0 18 171 255 7", " 00 12 AB FF 07", 0},
    {"FourOnly", {Slice(kExample, 0, 4)}, 0, "?", "?", 4},
    {"FourThenSeven", {Slice(kExample, 0, 4), Slice(kExample, 4, 7)}, 1, " 0 18 171 255 7", " 00 12 AB FF 07", 0},
    {"TwentyTwoInOneKeepsPrevious", {kExample, Join(kB, kC)}, 1, " 0 18 171 255 7", " 00 12 AB FF 07", 0},
    {"TwentyTwoFirst", {Join(kB, kC)}, 0, "?", "?", 0},
    // 8 + 8 = the whole of A and 5 bytes of B: dropped. The rest of B (6)
    // and 5 bytes of C then make 11 and show as one frame: B9 B10 B11 C1 C2.
    {"EightEightThenSixFive",
     {Slice(kA, 0, 8), Join(Slice(kA, 8, 3), Slice(kB, 0, 5)), Slice(kB, 5, 6), Slice(kC, 0, 5)},
     1, " 40 41 42 48 49", " 28 29 2A 30 31", 0},
    {"ZeroAnd255", {WithTag({0x00, 0xFF, 0x00, 0xFF, 0x00})}, 1, " 0 255 0 255 0", " 00 FF 00 FF 00", 0},
    {"AllZero", {Bytes(11, 0x00)}, 1, " 0 0 0 0 0", " 00 00 00 00 00", 0},
    {"Ten", {WithTag({10, 99, 100, 109, 200})}, 1, " 10 99 100 109 200", " 0A 63 64 6D C8", 0},
    {"QuestionMarkUntilFirstFrame",
     {Join(kA, kB), Slice(kC, 0, 5), Slice(kC, 0, 7), Bytes(3000, 0x55), Slice(kC, 0, 4)},
     0, "?", "?", 4},
    {"FirstFrameAfterDrops", {Join(kA, kB), Slice(kA, 0, 9), Slice(kA, 0, 3), kExample}, 1,
     " 0 18 171 255 7", " 00 12 AB FF 07", 0},
    {"LaterFrameReplaces", {kExample, kA}, 2, " 19 20 21 22 23", " 13 14 15 16 17", 0},
    {"NoBytes", {}, 0, "?", "?", 0},
};

enum class Reading { WholeEvent, ByteByByte };

class TrameRule : public ::testing::TestWithParam<std::tuple<Case, Reading>> {};

TEST_P(TrameRule, ShowsBytesFourToEightOfElevenByteEvents)
{
    const auto &[c, reading] = GetParam();
    tagview::TrameAssembler trame;
    int shown = 0;
    for (const Bytes &event : c.events) {
        bool done = false;
        if (reading == Reading::WholeEvent) {
            done = trame.Receive(event.data(), event.size());
        } else {
            for (std::uint8_t b : event)
                trame.Feed(&b, 1);
            done = trame.Finish();
        }
        shown += done ? 1 : 0;
    }
    EXPECT_EQ(shown, c.framesShown);
    EXPECT_EQ(std::string(trame.DecText()), c.dec);
    EXPECT_EQ(std::string(trame.HexText()), c.hex);
    EXPECT_EQ(trame.Buffered(), c.buffered);
}

INSTANTIATE_TEST_SUITE_P(Events, TrameRule,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Reading::WholeEvent, Reading::ByteByByte)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == Reading::WholeEvent ? "_Whole" : "_Bytes");
                         });

} // namespace
