// The "#checksum" line: what each form chooses, and what a line that cannot
// be used reports, with its line, while the rest of the file reads as it
// would without it.
#include "quorbel/definitions/definitions.h"
#include "quorbel/definitions/loader.h"
#include "quorbel/protocol/catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace definitions;

// One command and one operation code, in three lines. Both tables below expect exactly one of
// each, so a checksum line that swallowed a neighbour or was taken for a command would show.
const std::string kBody = "#define PING 0x01\n#operationcode\n#define OP 0x10\n";

struct Chosen {
    const char *name;
    std::string lines;
    const char *catalogueName; // null: a parametric CRC
    protocol::CrcParameters crc; // parametric only
    // Bytes, not bits: CRC-16/MODBUS expects 2 and a parametric width=32 expects 4.
    int width;
    bool highByteFirst;
    std::string after = ""; // lines behind the commands
};

TEST(ChecksumLine, ChoosesTheChecksum)
{
    // A catalogued name brings its own byte order unless high-first or low-first follows it, so
    // CRC-16/MODBUS goes from false to true with high-first. A parametric CRC is high byte first
    // unless told otherwise, even with refin=yes. Its init and xorout default to 0, refin to no,
    // and refout takes the value of refin.
    const Chosen cases[] = {
        {"name", "#checksum CRC-16/MODBUS\n", "CRC-16/MODBUS", {}, 2, false},
        {"any case", "#checksum crc-16/kermit\n", "CRC-16/KERMIT", {}, 2, false},
        {"alias", "  #checksum CRC-16/CCITT-FALSE\n", "CRC-16/IBM-3740", {}, 2, true},
        {"order given", "#checksum CRC-16/MODBUS high-first\n", "CRC-16/MODBUS", {}, 2, true},
        {"xmodem low first", "#checksum CRC-16/XMODEM low-first\n", "CRC-16/XMODEM", {}, 2, false},
        {"crc-32", "#checksum CRC-32/ISO-HDLC\n", "CRC-32/ISO-HDLC", {}, 4, false},
        {"crc-8", "#checksum\tCRC-8/SMBUS // the sensor bus\n", "CRC-8/SMBUS", {}, 1, true},
        {"sum", "#checksum SUM-8\n", "SUM-8", {}, 1, true},
        {"xor", "#checksum xor-8\n", "XOR-8", {}, 1, true},
        {"parametric, all given",
         "#checksum crc width=16 poly=0x8005 init=0xFFFF refin=yes refout=yes xorout=0x0000 low-first\n",
         nullptr, {16, 0x8005, 0xFFFF, true, true, 0}, 2, false},
        {"parametric, defaults", "#checksum CRC width=8 poly=7\n", nullptr, {8, 0x07, 0, false, false, 0}, 1, true},
        {"parametric, refout follows refin", "#checksum crc poly=0x04C11DB7 width=32 refin=yes init=0xFFFFFFFF\n",
         nullptr, {32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0}, 4, true},
        {"after the commands", "", "CRC-16/ARC", {}, 2, false, "#checksum CRC-16/ARC\n"},
    };
    for (const Chosen &c : cases) {
        const Definitions d = ReadDefinitions(c.lines + kBody + c.after);
        EXPECT_TRUE(d.Problems.empty()) << c.name << ": " << (d.Problems.empty() ? "" : d.Problems[0].Text);
        // The checks below dereference Checksum, so an empty one has to end the test here.
        ASSERT_TRUE(d.Checksum.has_value()) << c.name;
        EXPECT_EQ(d.Checksum->width, c.width) << c.name;
        EXPECT_EQ(d.Checksum->highByteFirst, c.highByteFirst) << c.name;
        if (c.catalogueName) {
            // This is a copy, so setting the row's byte order on the next line leaves the
            // catalogue entry alone. The name must be one FindCatalogued knows, because its result
            // is dereferenced unchecked.
            protocol::Checksum expected = protocol::FindCatalogued(c.catalogueName)->checksum;
            expected.highByteFirst = c.highByteFirst;
            EXPECT_TRUE(d.Checksum->SameAs(expected)) << c.name;
            // The name reported is the catalogue's spelling, not the line's: crc-16/kermit gives
            // CRC-16/KERMIT, and the alias CRC-16/CCITT-FALSE gives CRC-16/IBM-3740.
            EXPECT_STREQ(d.Checksum->name, c.catalogueName) << c.name;
        } else {
            EXPECT_EQ(d.Checksum->crc, c.crc) << c.name;
        }
        EXPECT_EQ(d.Commands.size(), 1u) << c.name;
        EXPECT_EQ(d.Operationcodes.size(), 1u) << c.name;
    }
}

struct Refused {
    const char *name;
    std::string lines;
    std::size_t line;
    const char *text;
    bool chosen = false; // an earlier line chose one
    std::string after = "";
};

TEST(ChecksumLine, ReportsWhatItCannotUse)
{
    // A number that does not fit is quoted in decimal: 0x107 is 256 + 7 = 263, which needs nine
    // bits. One that cannot be parsed keeps its own spelling, as 0xG1 does. The last row shows
    // that a refused first line still counts as the first: the usable SUM-8 after it chooses
    // nothing.
    const Refused cases[] = {
        {"unknown name", "#checksum CRC-16/MODBUSS\n", 1,
         "unknown checksum \"CRC-16/MODBUSS\"; nearest: CRC-16/MODBUS, CRC-16/XMODEM, CRC-8/SMBUS; the designed "
         "CRC-16/XMODEM is used"},
        {"nothing", "\n#checksum   \n", 2,
         "\"#checksum\" needs a checksum's name, or crc and its parameters; the designed CRC-16/XMODEM is used"},
        {"word after the name", "#checksum SUM-8 fast\n", 1,
         "unexpected \"fast\" after the checksum's name; high-first or low-first; the designed CRC-16/XMODEM is "
         "used"},
        {"order twice", "#checksum CRC-16/ARC low-first high-first\n", 1,
         "the byte order is given twice; the designed CRC-16/XMODEM is used"},
        {"odd width", "#checksum crc width=12 poly=0x80F\n", 1,
         "bad parameter \"width=12\": width is 8, 16 or 32; the designed CRC-16/XMODEM is used"},
        {"poly beyond the width", "#checksum crc width=8 poly=0x107\n", 1,
         "bad parameter \"poly=263\": does not fit 8 bits; the designed CRC-16/XMODEM is used"},
        {"not a number", "#checksum crc width=16 poly=0xG1\n", 1,
         "bad parameter \"poly=0xG1\": not a number (0x.. or decimal); the designed CRC-16/XMODEM is used"},
        {"not yes or no", "#checksum crc width=16 poly=0x1021 refin=true\n", 1,
         "bad parameter \"refin=true\": yes or no; the designed CRC-16/XMODEM is used"},
        {"unknown parameter", "#checksum crc width=16 poly=0x1021 seed=1\n", 1,
         "unknown parameter \"seed=1\"; known: width, poly, init, refin, refout, xorout; the designed "
         "CRC-16/XMODEM is used"},
        {"parameter twice", "#checksum crc width=16 width=16 poly=0x1021\n", 1,
         "parameter \"width\" is given twice; the designed CRC-16/XMODEM is used"},
        {"no poly", "#checksum crc width=16\n", 1,
         "a parametric CRC needs poly=; the designed CRC-16/XMODEM is used"},
        {"no name=value", "#checksum crc width=16 poly\n", 1,
         "unexpected \"poly\"; a parameter is written name=value; the designed CRC-16/XMODEM is used"},
        {"second line", "#checksum CRC-16/MODBUS\n", 5, "a second \"#checksum\" line; the one on line 1 counts", true,
         "#checksum SUM-8\n"},
        {"second after a bad first", "#checksum nope\n#checksum SUM-8\n", 2,
         "a second \"#checksum\" line; the one on line 1 counts"},
    };
    for (const Refused &c : cases) {
        const Definitions d = ReadDefinitions(c.lines + kBody + c.after);
        ASSERT_FALSE(d.Problems.empty()) << c.name;
        // The last problem is the one compared, since a row with two checksum lines may have had
        // its first one reported already.
        const LineProblem &p = d.Problems.back();
        EXPECT_EQ(p.Line, c.line) << c.name;
        EXPECT_EQ(p.Text, c.text) << c.name;
        // Although the message says the designed CRC-16/XMODEM is used, Checksum stays empty then;
        // it has a value here just when an earlier line was accepted.
        EXPECT_EQ(d.Checksum.has_value(), c.chosen) << c.name;
        EXPECT_EQ(d.Commands.size(), 1u) << c.name;
        EXPECT_EQ(d.Operationcodes.size(), 1u) << c.name;
    }
}

// Only a line that starts with the keyword and holds no designed keyword is
// one: the rest read as they always did.
TEST(ChecksumLine, OnlyItsOwnLines)
{
    const char *const texts[] = {
        "x #checksum CRC-16/MODBUS\n",
        "#checksumCRC-16/MODBUS\n",
        "#define PONG 0x02 #checksum CRC-16/MODBUS\n",
        "#CHECKSUM CRC-16/MODBUS\n",
    };
    for (const char *t : texts) {
        const Definitions d = ReadDefinitions(t + kBody);
        EXPECT_FALSE(d.Checksum.has_value()) << t;
        // Such a line is passed over without a report, unlike a misspelt name behind a proper
        // keyword.
        EXPECT_TRUE(d.Problems.empty()) << t;
    }
}

TEST(ChecksumLine, TheLoadHandsItOn)
{
    // The process id keeps test programs running at the same time out of each other's folder.
    const auto dir = std::filesystem::temp_directory_path() / ("quorbel-checksum-line-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "modbus.frm").string();
    std::ofstream(path) << "#checksum crc-16/modbus\n#checksum xor-8\n" << kBody;
    std::ostringstream err;
    // The same folder serves as the program folder, so the quorbel.ini the load writes is removed
    // with it at the end.
    const LoadResult r = LoadDefinitionFile(path, dir.string(), err);
    ASSERT_TRUE(r.Checksum.has_value());
    EXPECT_STREQ(r.Checksum->name, "CRC-16/MODBUS");
    EXPECT_EQ(err.str(), path + ":2: a second \"#checksum\" line; the one on line 1 counts\n");
    std::ofstream(path) << kBody;
    // The file now lacks the line, so a choice left over from the first load would show.
    EXPECT_FALSE(LoadDefinitionFile(path, dir.string(), err).Checksum.has_value());
    std::filesystem::remove_all(dir);
}

} // namespace
