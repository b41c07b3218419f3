// Answer patterns and `${name}`: what each form matches and what is refused.
#include "quorbel/sequence/run_logic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sequence;

namespace {

using Bytes = std::vector<std::uint8_t>;

// One pattern against one run of bytes. A pattern has to cover the bytes from first to last, so a
// match of a part counts as false.
struct MatchCase {
    const char *pattern;
    Bytes bytes;
    bool matches;
};

// Found by GoogleTest through the argument's type; it names a case by its pattern and byte count
// instead of dumping the struct's memory.
void PrintTo(const MatchCase &c, std::ostream *os)
{
    *os << '"' << c.pattern << "\" on " << c.bytes.size() << " bytes";
}

class PatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PatternMatch, MatchesExactlyWhatItSays)
{
    const MatchCase &c = GetParam();
    BytePattern pattern;
    std::string why;
    // A pattern that does not compile ends the test here, so a false from Matches below is a real
    // mismatch.
    ASSERT_TRUE(CompilePattern(c.pattern, pattern, why)) << why;
    EXPECT_EQ(pattern.Matches(c.bytes.data(), static_cast<int>(c.bytes.size())), c.matches);
}

// A `?` stands for one hex digit and a `*` for any run of bytes, also an empty one: 3? takes 3C
// but not 4C, and 01 * 03 takes 01 03. In * 01 02 * 03 on 01 01 02 01 03 the first run must take
// one byte, because 01 02 fails at the start.
INSTANTIATE_TEST_SUITE_P(
    Patterns, PatternMatch,
    ::testing::Values(
        MatchCase{"", {}, true}, MatchCase{"", {0x00}, false},
        MatchCase{"01 A2", {0x01, 0xA2}, true}, MatchCase{"01 a2", {0x01, 0xA2}, true},
        MatchCase{"01 A2", {0x01, 0xA3}, false}, MatchCase{"01 A2", {0x01}, false},
        MatchCase{"01 A2", {0x01, 0xA2, 0x00}, false},
        // One digit is a byte, as in the Parameters box.
        MatchCase{"7 F", {0x07, 0x0F}, true},
        MatchCase{"??", {0x5C}, true}, MatchCase{"?", {0xFF}, true}, MatchCase{"??", {}, false},
        MatchCase{"3?", {0x3C}, true}, MatchCase{"3?", {0x4C}, false},
        MatchCase{"?F", {0xAF}, true}, MatchCase{"?F", {0xAE}, false},
        MatchCase{"*", {}, true}, MatchCase{"*", {1, 2, 3}, true},
        MatchCase{"01 *", {0x01}, true}, MatchCase{"01 *", {0x02, 0x01}, false},
        MatchCase{"* 01", {0x05, 0x06, 0x01}, true}, MatchCase{"* 01", {0x01, 0x02}, false},
        MatchCase{"01 * 03", {0x01, 0x03}, true}, MatchCase{"01 * 03", {0x01, 0x02, 0x02, 0x03}, true},
        MatchCase{"01 * 03", {0x01, 0x03, 0x04}, false},
        // The run before the last must give back what it took.
        MatchCase{"* 01 02 * 03", {0x01, 0x01, 0x02, 0x01, 0x03}, true},
        MatchCase{"* 01 02 * 03", {0x01, 0x02, 0x02, 0x01}, false},
        MatchCase{"*01*", {0x05, 0x01, 0x06}, true}, MatchCase{"01*02", {0x01, 0x02}, true},
        // `$`-tokens are their bytes, up to the next white space.
        MatchCase{"$OK", {'O', 'K'}, true}, MatchCase{"$OK", {'O', 'k'}, false},
        MatchCase{"01 $a*b", {0x01, 'a', '*', 'b'}, true},
        MatchCase{"$\xE9t\xE9", {0xE9, 't', 0xE9}, true},
        MatchCase{"01$AB", {0x01, 'A', 'B'}, true}, MatchCase{"3? * $OK", {0x31, 0x00, 'O', 'K'}, true}));

TEST(PatternMatch, ManyRunsOnALongMismatchStayCheap)
{
    // A pattern of runs and one missing byte against the longest answer:
    // backtracking into every run would take longer than the test's time.
    std::string text;
    // Each round asks for one 00 after a run of any length, so the whole pattern needs at least
    // 101 bytes.
    for (int i = 0; i < 100; ++i)
        text += "* 00 ";
    text += "01";
    BytePattern pattern;
    std::string why;
    ASSERT_TRUE(CompilePattern(text, pattern, why)) << why;
    const Bytes zeros(256, 0x00);
    // There are zeros enough for every 00 but no 01, so a matcher can find this out only after
    // trying; this is the costly case.
    EXPECT_FALSE(pattern.Matches(zeros.data(), static_cast<int>(zeros.size())));
    Bytes last = zeros;
    // With the last byte changed the same pattern holds, which shows that the mismatch above came
    // from the missing 01.
    last.back() = 0x01;
    EXPECT_TRUE(pattern.Matches(last.data(), static_cast<int>(last.size())));
}

struct BadCase {
    // A std::string and not a literal, since the longest cases are put together at run time.
    std::string pattern;
    const char *why; // a part of the reason
};

std::string Repeated(const std::string &part, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += part;
    return out;
}

// Kept apart from PatternMatch because these patterns must fail to compile and so have no bytes to
// match.
class PatternRefused : public ::testing::TestWithParam<BadCase> {};

TEST_P(PatternRefused, SaysWhy)
{
    BytePattern pattern;
    std::string why;
    EXPECT_FALSE(CompilePattern(GetParam().pattern, pattern, why));
    EXPECT_NE(why.find(GetParam().why), std::string::npos) << why;
}

// The two long cases stand just beyond their limits: 64 characters after the `$` where 63 are
// allowed, and 257 bytes.
INSTANTIATE_TEST_SUITE_P(
    Patterns, PatternRefused,
    ::testing::Values(BadCase{"012", "'012' is more than one byte"}, BadCase{"0?1", "'0?1'"},
                      BadCase{"01,02", "unexpected ','"}, BadCase{"zz", "unexpected 'z'"},
                      BadCase{"01 \x01", "unexpected '\\x01'"},
                      BadCase{"$" + std::string(64, 'a'), "at most 63 characters"},
                      BadCase{Repeated("00 ", 257), "longer than any answer"}));

struct SubstituteCase {
    const char *text;
    const char *out; // none: refused
    // Looked at only when out is null; the cases that succeed leave it null as well.
    const char *why;
};

class Substitution : public ::testing::TestWithParam<SubstituteCase> {};

TEST_P(Substitution, ReplacesNamesByTheirBytes)
{
    // Three shapes of capture: several bytes, no bytes and a single one. Names outside this list,
    // such as nope, are refused.
    const Captures captures{{"id", {0x01, 0xA2}}, {"none", {}}, {"x", {0xFF}}};
    const SubstituteCase &c = GetParam();
    std::string out, why;
    const bool ok = Substitute(c.text, captures, out, why);
    if (c.out) {
        ASSERT_TRUE(ok) << why;
        EXPECT_EQ(out, c.out);
    } else {
        EXPECT_FALSE(ok);
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

// Each name becomes a space, its bytes as two-digit hex and another space. So 05${x}06 gives 05 FF
// 06 rather than the single token 05FF06, and a capture without bytes leaves the two spaces.
INSTANTIATE_TEST_SUITE_P(
    Substitute, Substitution,
    ::testing::Values(SubstituteCase{"01 02", "01 02", nullptr}, SubstituteCase{"${id}", " 01 A2 ", nullptr},
                      // Next to other text the bytes stay tokens of their own.
                      SubstituteCase{"05${x}06", "05 FF 06", nullptr},
                      SubstituteCase{"$ab${x}", "$ab FF ", nullptr},
                      SubstituteCase{"${none}", "  ", nullptr},
                      SubstituteCase{"${id}${x}", " 01 A2  FF ", nullptr},
                      SubstituteCase{"${nope}", nullptr, "'nope'"},
                      SubstituteCase{"01 ${id", nullptr, "without a closing"}));

// Runs both stages in their order, first Substitute and then CompilePattern. The text becomes 3?
// 01 A2 *, where 31 fits 3?, the captured bytes fit themselves and 09 falls to the run.
TEST(Substitution, SubstitutedBytesCompileAsThemselves)
{
    const Captures captures{{"id", {0x01, 0xA2}}};
    std::string text, why;
    ASSERT_TRUE(Substitute("3?${id}*", captures, text, why)) << why;
    BytePattern pattern;
    ASSERT_TRUE(CompilePattern(text, pattern, why)) << why;
    const Bytes bytes{0x31, 0x01, 0xA2, 0x09};
    EXPECT_TRUE(pattern.Matches(bytes.data(), static_cast<int>(bytes.size())));
}

TEST(CaptureNames, AllClosedNamesInOrder)
{
    // A name used twice is listed twice. $x has no braces and ${open has no end, so neither
    // counts.
    EXPECT_EQ(CaptureNames("01 ${a} $x ${b.c}${a} ${open"), (std::vector<std::string>{"a", "b.c", "a"}));
    EXPECT_TRUE(CaptureNames("$ {a} $$").empty());
}

} // namespace
