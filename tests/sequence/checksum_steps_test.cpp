// A sequence whose definition file chooses its checksum: the frames it sends
// are sealed with it, the answers it judges were cut with it, and a
// recording of such frames is written as the composed steps it came from.
#include "quorbel/protocol/catalogue.h"
#include "quorbel/sequence/run_logic.h"
#include "quorbel/sequence/writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sequence;

namespace {

using Bytes = std::vector<std::uint8_t>;

const protocol::Checksum &Named(const char *name)
{
    return protocol::FindCatalogued(name)->checksum;
}

TEST(ChecksumSteps, FramesAreSealedWithTheFilesChecksum)
{
    FrameSpec spec;
    spec.address = 0x01;
    spec.code = 0x10;
    spec.parameters = "41 42";
    for (const char *name : {"CRC-16/MODBUS", "CRC-8/SMBUS", "CRC-32/ISO-HDLC", "SUM-8"}) {
        const protocol::Envelope e = protocol::MakeEnvelope(Named(name));
        const BuiltFrame f = BuildFrame(spec, {}, e);
        ASSERT_EQ(f.error, "") << name;
        EXPECT_EQ(f.length, 5 + e.checksum.width) << name;
        EXPECT_EQ(f.bytes[protocol::LengthOffset], f.length) << name;
        protocol::ChecksumValue computed = 0;
        EXPECT_TRUE(e.CheckFrame(f.bytes, computed)) << name;
    }
    // MODBUS puts its low byte first.
    const BuiltFrame m = BuildFrame(spec, {}, protocol::MakeEnvelope(Named("CRC-16/MODBUS")));
    const protocol::ChecksumValue crc = Named("CRC-16/MODBUS").Compute(m.bytes, 5);
    EXPECT_EQ(m.bytes[5], crc & 0xFF);
    EXPECT_EQ(m.bytes[6], crc >> 8);
}

// The operation code and the parameters lie where the answer's checksum
// leaves them.
TEST(ChecksumSteps, AnswersAreReadWithTheirChecksum)
{
    const Bytes frame{0x01, 0x07, 0x00, 0x41, 0x42, 0x10, 0xEC};
    SeenAnswer a;
    a.kind = AnswerKind::CrcOk;
    std::copy(frame.begin(), frame.end(), a.bytes);
    a.stored = static_cast<int>(frame.size());
    a.length = 7;
    a.checksum = Named("CRC-8/SMBUS");
    a.afterMs = 1.0;
    AnswerExpectation expect;
    expect.operation = 0x10;
    expect.parameters = "41 42";
    definitions::Definitions defs;
    const Verdict v = JudgeAnswer(expect, a, {}, defs);
    EXPECT_TRUE(v.passed) << v.expected << " / " << v.received;
    EXPECT_EQ(a.Parameters(), (Bytes{0x41, 0x42}));
}

TEST(ChecksumSteps, RecordedFramesOfTheFilesChecksumAreComposedSteps)
{
    const protocol::Checksum &crc32 = Named("CRC-32/ISO-HDLC");
    FrameSpec spec;
    spec.address = 0x01;
    spec.code = 0x20;
    spec.parameters = "07";
    const BuiltFrame f = BuildFrame(spec, {}, protocol::MakeEnvelope(crc32));
    RecordedSend send;
    send.bytes.assign(f.bytes, f.bytes + f.length);
    definitions::Definitions defs;
    defs.Commands = {{"READ", 0x20, {}, {}}};
    EXPECT_NE(WriteSequence({send}, "x.frm", defs).find("send-raw:"), std::string::npos);
    defs.Checksum = crc32;
    const std::string text = WriteSequence({send}, "x.frm", defs);
    EXPECT_EQ(text.find("send-raw:"), std::string::npos) << text;
    EXPECT_NE(text.find("send: "), std::string::npos) << text;
    EXPECT_NE(text.find("READ"), std::string::npos) << text;
    EXPECT_NE(text.find("parameters: \"07\""), std::string::npos) << text;
}

} // namespace
