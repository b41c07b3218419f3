// The simulated device's answers and faults, without any I/O.
#include "sim/device.h"

#include "pty_device.h"
#include "quorbel/protocol/frame.h"

#include <gtest/gtest.h>

using sim::Bytes;
using testsupport::FromHex;
using testsupport::Hex;

namespace {

// The vectors stand before the device, so they are built first and destroyed last, and the
// callbacks find them alive for as long as the device exists. The lambdas hold this: the device in
// a copied or moved harness would still write into the old one.
struct Harness {
    explicit Harness(sim::Options o = {})
        : device(std::move(o), [this](std::uint64_t, const std::string &l) { logs.push_back(l); },
                 [this](std::uint64_t, const Bytes &a) { answers.push_back(a); })
    {
    }
    // Time is whatever the caller says, in microseconds, so a test makes a silence by passing a
    // later value and does not wait for it.
    void feed(const Bytes &b, std::uint64_t us = 0) { device.Receive(b.data(), b.size(), us); }
    std::vector<std::string> logs;
    std::vector<Bytes> answers;
    sim::Device device;
};

Bytes command(std::uint8_t address, std::uint8_t code, const Bytes &params)
{
    // The length byte counts the whole frame: address, length, code, parameters and two check
    // bytes. With 250 parameters it is 255, the most a byte holds; one more would wrap it to 0.
    Bytes f{address, static_cast<std::uint8_t>(params.size() + 5), code};
    f.insert(f.end(), params.begin(), params.end());
    f.resize(f.size() + 2);
    protocol::Seal(f.data());
    return f;
}

struct AnswerCase {
    const char *name;
    Bytes in;
    // A null pointer means an answer is due but only its general form is checked in the loop.
    const char *answer; // hex; "" for no answer
    bool withDefinitions;
};

TEST(SimDevice, AnswersCommandFrames)
{
    Bytes big(250);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i);
    // 58 echoed bytes and the 6 of an empty answer make 64, the largest answer allowed below.
    Bytes echoed(big.begin(), big.begin() + 58);
    Bytes expectedBig = sim::BuildAnswer(0x01, 0x00, echoed.data(), echoed.size(), 0x10);

    const AnswerCase cases[] = {
        {"broadcast, no parameters", FromHex("FF 05 01 20 B7"), "01 06 00 01 D4 35", false},
        {"own address, two parameters", FromHex("FF 07 01 01 02 2F C1"), "01 08 00 01 02 01 06 FE", false},
        {"own address 01", command(0x01, 0x10, {0x41, 0x42}), nullptr, false},
        {"bad CRC", FromHex("FF 07 01 01 02 2F C0"), "", false},
        {"other address", command(0x02, 0x01, {}), "", false},
        {"unknown code with definitions", command(0xFF, 0x33, {1, 2, 3}), "01 06 01 33", true},
        {"known code with definitions", command(0xFF, 0x01, {}), "01 06 00 01 D4 35", true},
        {"250 parameter bytes, echo capped", command(0xFF, 0x10, big), nullptr, false},
    };
    for (const auto &c : cases) {
        sim::Options o;
        if (c.withDefinitions)
            o.knownCodes = std::set<std::uint8_t>{0x01, 0x10};
        Harness h(o);
        h.feed(c.in);
        // The null test must come first, since the second operand reads the string. A frame left
        // unanswered still has to leave one log line.
        if (c.answer && !*c.answer) {
            EXPECT_TRUE(h.answers.empty()) << c.name;
            EXPECT_EQ(h.logs.size(), 1u) << c.name;
            continue;
        }
        ASSERT_EQ(h.answers.size(), 1u) << c.name;
        const Bytes &a = h.answers[0];
        std::uint16_t crc;
        EXPECT_TRUE(protocol::Check(a.data(), crc)) << c.name;
        EXPECT_EQ(a.size(), a[1]) << c.name;
        EXPECT_LE(a.size(), 64u) << c.name;
        // Eleven characters are four bytes in hex, as in "01 06 01 33": such a case gives just the
        // start of the answer, and its check bytes are covered by the Check above. A longer string
        // is compared whole.
        if (c.answer && std::string(c.answer).size() > 11)
            EXPECT_EQ(Hex(a), c.answer) << c.name;
        else if (c.answer)
            EXPECT_EQ(Hex(a).substr(0, 11), c.answer) << c.name;
    }
    Harness h;
    h.feed(command(0xFF, 0x10, big));
    ASSERT_EQ(h.answers.size(), 1u);
    EXPECT_EQ(h.answers[0], expectedBig);
}

TEST(SimDevice, FindsFramesAcrossChunksAndDropsGarbage)
{
    Harness h;
    const Bytes one = FromHex("FF 05 01 20 B7");
    const Bytes two = FromHex("FF 07 01 01 02 2F C1");
    Bytes stream = one;
    stream.insert(stream.end(), two.begin(), two.end());
    // The bytes come 1 ms apart, far below the 100 ms that drop an unfinished frame. The first
    // frame is complete at i = 4, the second at i = 11.
    for (std::size_t i = 0; i < stream.size(); ++i) // byte by byte, no pause
        h.feed(Bytes{stream[i]}, i * 1000);
    EXPECT_EQ(h.answers.size(), 2u);

    // Length bytes below 5 consume two bytes each, like the console does.
    Harness g;
    g.feed(FromHex("01 00 01 03"));
    EXPECT_TRUE(g.answers.empty());
    EXPECT_EQ(g.logs.size(), 2u);

    // An unfinished frame is dropped after 100 ms of silence; the next frame
    // is then parsed from its first byte.
    Harness s;
    s.feed(FromHex("FF 07 01"), 0);
    s.device.Idle(50000);
    EXPECT_TRUE(s.device.NextDeadline().has_value());
    // The limit itself counts as silence enough: at exactly 100000 the frame is gone, and with it
    // the deadline.
    s.device.Idle(100000);
    EXPECT_FALSE(s.device.NextDeadline().has_value());
    // Were FF 07 01 still held, it would take the first four of these five bytes to fill its
    // length of 7.
    s.feed(one, 200000);
    EXPECT_EQ(s.answers.size(), 1u);
}

TEST(SimDevice, EveryLengthByteIsSurvived)
{
    Harness h;
    for (int length = 0; length < 256; ++length) {
        // Lengths 0 and 1 still get two bytes, so that the length byte itself exists.
        Bytes f(static_cast<std::size_t>(std::max(length, 2)), 0x5A);
        f[0] = 0xFF;
        f[1] = static_cast<std::uint8_t>(length);
        h.feed(f, std::uint64_t(length) * 200000); // silence between: each starts clean
        h.device.Idle(std::uint64_t(length) * 200000 + 150000);
    }
    EXPECT_TRUE(h.answers.empty()); // none of them has a good CRC
}

TEST(SimDevice, FaultsOnDemand)
{
    // Its whole answer is 01 08 00 01 02 01 06 FE, eight bytes, which the sizes in the checks
    // below are measured against.
    const Bytes cmd = FromHex("FF 07 01 01 02 2F C1");
    struct FaultCase {
        const char *name;
        sim::Options options;
        std::function<void(const Bytes &)> check; // on every second answer
    };
    sim::Options corrupt, truncate, shorty;
    corrupt.corruptEvery = truncate.truncateEvery = shorty.shortEvery = 2;
    const FaultCase cases[] = {
        {"corrupt", corrupt, [](const Bytes &a) {
             std::uint16_t crc;
             EXPECT_EQ(a.size(), 8u);
             EXPECT_FALSE(protocol::Check(a.data(), crc));
         }},
        {"truncate", truncate, [](const Bytes &a) {
             EXPECT_EQ(a.size(), 6u);
             EXPECT_EQ(a[1], 8); // its length byte promises more
         }},
        {"short", shorty, [](const Bytes &a) { EXPECT_EQ(Hex(a), "01 02"); }},
    };
    for (const auto &c : cases) {
        Harness h(c.options);
        for (int i = 0; i < 4; ++i)
            h.feed(cmd, std::uint64_t(i) * 1000000);
        ASSERT_EQ(h.answers.size(), 4u) << c.name;
        std::uint16_t crc;
        // Answers count from 1, so with a fault on every second one, indexes 0 and 2 stay good and
        // 1 and 3 are bad.
        EXPECT_TRUE(protocol::Check(h.answers[0].data(), crc)) << c.name;
        EXPECT_TRUE(protocol::Check(h.answers[2].data(), crc)) << c.name;
        SCOPED_TRACE(c.name);
        c.check(h.answers[1]);
        c.check(h.answers[3]);
    }
}

TEST(SimDevice, SkipsEveryNthCommandAndCountsFaultsOverAnswersGiven)
{
    const Bytes cmd = FromHex("FF 07 01 01 02 2F C1");
    sim::Options o;
    o.skipEvery = 3;
    o.corruptEvery = 2;
    Harness h(o);
    for (int i = 0; i < 9; ++i)
        h.feed(cmd, std::uint64_t(i) * 1000000);
    // Commands 3, 6 and 9 go unanswered; of the six answers every second is bad.
    ASSERT_EQ(h.answers.size(), 6u);
    EXPECT_EQ(h.device.AnswersSent(), 6u);
    EXPECT_EQ(h.device.FramesReceived(), 9u);
    for (std::size_t i = 0; i < h.answers.size(); ++i) {
        std::uint16_t crc;
        // The answers belong to commands 1, 2, 4, 5, 7 and 8, and the bad ones to 2, 5 and 8. Had
        // faults been counted over commands, 2, 4 and 8 would be bad, which are indexes 1, 2 and
        // 5.
        EXPECT_EQ(protocol::Check(h.answers[i].data(), crc), i % 2 == 0) << i;
    }
}

TEST(SimDevice, StreamAnswersAreValidAndMixed)
{
    std::set<std::size_t> lengths;
    for (std::uint64_t n = 0; n < 5000; ++n) {
        const Bytes a = sim::StreamAnswer(0x01, n);
        std::uint16_t crc;
        ASSERT_TRUE(protocol::Check(a.data(), crc)) << n;
        ASSERT_EQ(a.size(), a[1]);
        ASSERT_GE(a.size(), 6u);
        ASSERT_LE(a.size(), 64u);
        lengths.insert(a.size());
    }
    // The bounds above allow 64 - 6 + 1 = 59 sizes, so 59 different ones leave no gap.
    EXPECT_EQ(lengths.size(), 59u); // every length from 6 to 64
}

} // namespace
