/*
 * Checks how definition text becomes lists of commands and operation codes, and how a file on disk
 * is loaded and remembered. One table of texts runs twice: whole through ReadDefinitions, then cut
 * in two at each position through LineSplitter and DefinitionReader, and both ways must agree.
 * Separate tests go past the limits for counts and lengths. The loader tests work in a fresh
 * temporary folder: LoadDefinitionFile reads a file, returns in LoadResult what should change in
 * lists, controls and caption, and stores the path of a good file in quorbel.ini, from which
 * ReadLastFile gets it back.
 */
#include "quorbel/definitions/definitions.h"
#include "quorbel/definitions/loader.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace definitions;
namespace fs = std::filesystem;

using Desc = std::optional<std::string>;
// Marks a description or comment that is absent, which differs from an empty one: a bare
// #cmdcomment gives an empty string.
const Desc none = std::nullopt;

Command Cmd(std::string name, std::uint8_t code, Desc params = none, Desc comment = none)
{
    return Command{std::move(name), code, std::move(params), std::move(comment)};
}

Operationcode Op(std::string name, std::uint8_t code)
{
    return Operationcode{std::move(name), code};
}

struct ReaderCase {
    const char *name;
    std::string text;
    std::vector<Command> commands;
    std::vector<Operationcode> codes;
    ReadOutcome outcome = ReadOutcome::EndOfFile;
};

// A literal with its NUL bytes.
template <std::size_t N>
std::string Bytes(const char (&literal)[N])
{
    // N counts the NUL that ends the literal, so it is left off; building from the pointer alone
    // would stop at the first NUL inside.
    return std::string(literal, N - 1);
}

std::string Repeat(char c, std::size_t n)
{
    return std::string(n, c);
}

const std::string kName64 = "N" + Repeat('a', 62) + "Z";                 // 64 characters
// Its first 64 characters are M, 62 times b and C. The code text then starts on that same C and
// takes CDEFG; the hexadecimal digits end at G, and 0xCDEF keeps its low byte, 0xEF.
const std::string kName70 = "M" + Repeat('b', 62) + "CDEFG1";            // 69 characters
// The second keyword lies past character 255 of its line. Were the rest of a long line read as a
// line of its own, LATE would turn up as a command.
const std::string kLongTail = Repeat('x', 300) + " #define LATE 1";      // beyond 255

std::vector<ReaderCase> Cases()
{
    // The keyword is taken out and the text around it joined, so foo#definebar 12 defines foobar.
    // The code text has at most five characters: 10//value uses up 10//v and no description is
    // left, while 0x01F //d keeps d. In the row with 230 times d the line has 14 + 230 = 244
    // characters, so the limit of 200 for a description cuts it and not the one of 255 for a line.
    // With 250 blanks in front, just #defi fits into the line, which is then ignored.
    return {
        // The worked examples of the format.
        {"reset with description", "#define RESET 0x1F // no parameters\n", {Cmd("RESET", 0x1F, " no parameters")}, {}},
        {"read without description", "#define READ 20\n", {Cmd("READ", 0x20)}, {}},
        {"fifth code character is the first slash", "#define SETADR 0x10//address\n",
         {Cmd("SETADR", 0x10, "address")}, {}},
        {"code text swallows the slashes", "#define SET 10//value\n", {Cmd("SET", 0x10)}, {}},
        {"comment of the command defined last", "#define RESET 1F\n#cmdcomment   Resets the device\n",
         {Cmd("RESET", 0x1F, none, "Resets the device")}, {}},

        // Edge cases of the format.
        {"empty file", "", {}, {}},
        {"only operation codes", "#operationcode\n#define OK 0\n#define BUSY 0x10\n", {},
         {Op("OK", 0x00), Op("BUSY", 0x10)}},
        {"upper-case keyword is not one", "#DEFINE A 1\n#define B 2\n", {Cmd("B", 0x02)}, {}},
        {"word before the keyword becomes the name", "x #define A 1\n", {Cmd("x", 0x0A)}, {}},
        {"keyword inside a word", "foo#definebar 12\n", {Cmd("foobar", 0x12)}, {}},
        {"define wins over cmdcomment", "#define A 1 //#cmdcomment\n", {Cmd("A", 0x01, "#cmdcomment")}, {}},
        {"cmdcomment wins over operationcode", "#define A 1\n#cmdcomment see #operationcode\n#define B 2\n",
         {Cmd("A", 0x01, none, "see #operationcode"), Cmd("B", 0x02)}, {}},
        {"second comment replaces the first; third belongs to the next command",
         "#define A 1\n#cmdcomment one\n#cmdcomment two\n#define B 2\n#cmdcomment three\n",
         {Cmd("A", 0x01, none, "two"), Cmd("B", 0x02, none, "three")}, {}},
        {"comment keeps what stood before the keyword", "#define A 1\nab #cmdcomment  xy z \n",
         {Cmd("A", 0x01, none, "ab   xy z ")}, {}},
        {"comment of nothing is an empty comment", "#define A 1\n#cmdcomment\n", {Cmd("A", 0x01, none, "")}, {}},
        {"cmdcomment before any define", "#cmdcomment early\n#define A 1\n", {}, {}, ReadOutcome::SyntaxError},
        {"syntax error stops the reading", "free text\n#cmdcomment x\n#operationcode\n#define OK 0\n", {}, {},
         ReadOutcome::SyntaxError},
        {"operation-code section ignores remarks and comments",
         "#operationcode rest ignored\n#cmdcomment no command yet\n#define X 1 // text\n#operationcode\n#define Y 0x2\n",
         {}, {Op("X", 0x01), Op("Y", 0x02)}},
        {"commands then operation codes", "#define A 1 //p\n#cmdcomment c\n#operationcode\n#define A 1 //p\n",
         {Cmd("A", 0x01, "p", "c")}, {Op("A", 0x01)}},
        {"code beyond 8 bits keeps the low byte", "#define A 0x1FF\n#define B 0x11F\n#define C 1f\n",
         {Cmd("A", 0xFF), Cmd("B", 0x1F), Cmd("C", 0x1F)}, {}},
        {"duplicates stay in file order", "#define A 5\n#define B 5\n#define A 6\n",
         {Cmd("A", 0x05), Cmd("B", 0x05), Cmd("A", 0x06)}, {}},
        {"code without a hexadecimal number is 0", "#define A zz\n#define B\n#define C 0x\n#define D -1\n",
         {Cmd("A", 0), Cmd("B", 0), Cmd("C", 0), Cmd("D", 0)}, {}},
        {"code digits end at the first other character", "#define A 1g2\n#define B 0XaB\n",
         {Cmd("A", 0x01), Cmd("B", 0xAB)}, {}},
        {"empty definition", "#define\n", {Cmd("", 0)}, {}},
        {"name of exactly 64 characters", "#define " + kName64 + " 1F //d\n", {Cmd(kName64, 0x1F, "d")}, {}},
        {"longer name: code starts on its 64th character", "#define " + kName70 + " 7\n",
         {Cmd(kName70.substr(0, 64), 0xEF)}, {}},
        {"code text of exactly five characters keeps its description", "#define A 0x01F //d\n",
         {Cmd("A", 0x1F, "d")}, {}},
        {"every blank separates", "#define\tA\v\f 2\t//\tx\t\n", {Cmd("A", 0x02, "\tx\t")}, {}},
        {"CR LF line ends", "#define A 1 //p \r\n#cmdcomment c\r\n#define B 2\r\n",
         {Cmd("A", 0x01, "p ", "c"), Cmd("B", 0x02)}, {}},
        {"a lone CR is a blank inside the line", "#define A\r1\n", {Cmd("A", 0x01)}, {}},
        {"last line without a line end", "#define A 1\n#define B 2", {Cmd("A", 0x01), Cmd("B", 0x02)}, {}},
        {"bytes above 127 and NUL are kept", Bytes("#define \xC4\xD6\0x 3 //\xFF\0\n"),
         {Cmd(Bytes("\xC4\xD6\0x"), 0x03, Bytes("\xFF\0"))}, {}},
        {"description of at most 200 characters", "#define A 1 //" + Repeat('d', 230) + "\n",
         {Cmd("A", 0x01, Repeat('d', 200))}, {}},
        {"long line: its rest is not a line of its own", "#define A 1 //" + kLongTail + "\n#define B 2\n",
         {Cmd("A", 0x01, Repeat('x', 200)), Cmd("B", 0x02)}, {}},
        {"keyword cut by the 255th character", Repeat(' ', 250) + "#define A 1\n#define B 2\n", {Cmd("B", 0x02)},
         {}},
    };
}

// Holds no state; it ties ReaderCase to the two TEST_P bodies below, so that a row added to
// Cases() runs through both.
class ReaderTable : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, ReadsByTheRules)
{
    const ReaderCase &c = GetParam();
    const Definitions d = ReadDefinitions(c.text);
    EXPECT_EQ(d.Outcome, c.outcome);
    EXPECT_EQ(d.Commands, c.commands);
    EXPECT_EQ(d.Operationcodes, c.codes);
    EXPECT_EQ(d.IgnoredCommands, 0u);
}

// Lines may arrive split anywhere; the result must not depend on it.
TEST_P(ReaderTable, SameResultWhateverTheChunks)
{
    const ReaderCase &c = GetParam();
    const Definitions whole = ReadDefinitions(c.text);
    // Both ends are included, so the first or the second chunk may be empty. The cuts also fall
    // between CR and LF and inside keywords.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
        // Both objects carry state from line to line, so a cut needs a fresh pair.
        DefinitionReader reader;
        LineSplitter splitter;
        // Line's answer goes back to the splitter, and a false from Feed skips the second chunk
        // and Finish. Finish is needed for a text whose last line has no line end, such as the row
        // ending in #define B 2.
        const LineSplitter::Sink sink = [&](std::string_view line) { return reader.Line(line); };
        if (splitter.Feed(std::string_view(c.text).substr(0, cut), sink) &&
            splitter.Feed(std::string_view(c.text).substr(cut), sink))
            splitter.Finish(sink);
        const Definitions &d = reader.Result();
        ASSERT_EQ(d.Commands, whole.Commands) << "cut at " << cut;
        ASSERT_EQ(d.Operationcodes, whole.Operationcodes) << "cut at " << cut;
        ASSERT_EQ(d.Outcome, whole.Outcome) << "cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(Definitions, ReaderTable, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<ReaderCase> &info) {
                             // GoogleTest accepts letters, digits and underscores in these names
                             // and wants them unique, so CR LF line ends becomes CR_LF_line_ends.
                             // Two rows whose names differ in punctuation alone would clash.
                             std::string n;
                             for (char ch : std::string(info.param.name))
                                 n.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
                             return n;
                         });

TEST(ReaderLimits, KeepsTheFirst255CommandsAndTheirComments)
{
    // The numbers are written in decimal but read as hexadecimal, so C254 gets 0x54 and not 254.
    // The checks look at names and comments instead.
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "#define C" + std::to_string(i) + " " + std::to_string(i % 256) + "\n#cmdcomment c" +
                std::to_string(i) + "\n";
    text += "#operationcode\n#define OK 0\n";
    const Definitions d = ReadDefinitions(text);
    // Commands 0 to 254 are kept and 300 - 255 = 45 are counted as ignored. The operation codes
    // behind them are still read.
    ASSERT_EQ(d.Commands.size(), 255u);
    EXPECT_EQ(d.Commands.back().Name, "C254");
    EXPECT_EQ(d.Commands.back().Comment, "c254"); // not overwritten by the comments of dropped commands
    EXPECT_EQ(d.IgnoredCommands, 45u);
    EXPECT_EQ(d.Operationcodes, std::vector<Operationcode>{Op("OK", 0)});
}

TEST(ReaderLimits, HostileFilesLoadByTheRules)
{
    // 10,000 lines, a 100 KB line, no line end at all, binary junk.
    std::string manyLines;
    for (int i = 0; i < 10000; ++i)
        manyLines += "#define L" + std::to_string(i) + " 1\n";
    Definitions d = ReadDefinitions(manyLines);
    EXPECT_EQ(d.Commands.size(), 255u);
    EXPECT_EQ(d.IgnoredCommands, 10000u - 255u);

    // NEXT as the second command shows that reading resumes at the real line end and not inside
    // the 100 KB that are dropped.
    const std::string hugeLine = "#define BIG 42 //" + Repeat('z', 100 * 1024) + "\n#define NEXT 1\n";
    d = ReadDefinitions(hugeLine);
    ASSERT_EQ(d.Commands.size(), 2u);
    EXPECT_EQ(d.Commands[0].ParamDescription, Repeat('z', 200));
    EXPECT_EQ(d.Commands[1].Name, "NEXT");

    d = ReadDefinitions("#define ONLY 7" + Repeat(' ', 200 * 1024));
    EXPECT_EQ(d.Commands, std::vector<Command>{Cmd("ONLY", 0x07)});

    // The fixed seed gives the same junk in each run, so a failure can be repeated.
    std::mt19937 random(1234);
    std::string junk(256 * 1024, '\0');
    for (char &ch : junk)
        ch = static_cast<char>(random());
    d = ReadDefinitions(junk);
    for (const Command &c : d.Commands) {
        EXPECT_LE(c.Name.size(), MaxNameLength);
        EXPECT_LE(c.ParamDescription.value_or("").size(), MaxParamDescriptionLength);
        EXPECT_LE(c.Comment.value_or("").size(), MaxCommentLength);
    }
}

TEST(CommandBox, ItemTextIsCodeTwoBlanksName)
{
    EXPECT_EQ(CommandBoxItemText(Cmd("RESET", 0x1F)), "0x1F  RESET");
    EXPECT_EQ(CommandBoxItemText(Cmd("Z", 0x0a)), "0x0A  Z");
    EXPECT_EQ(CommandBoxItemText(Cmd("", 0)), "0x00  ");
}

// ---- Loading from disk and the last-file memory ----

class LoaderTest : public ::testing::Test {
protected:
    // mkdtemp writes the final name over the XXXXXX, hence the writable string. Definition files
    // go into dir_ and quorbel.ini into the program folder below it, so the two do not mix.
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "quorbel-defs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        programDir_ = (dir_ / "program").string();
        fs::create_directory(programDir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Binary mode keeps the bytes as given, and the unnamed stream closes the file at the end of
    // its statement, before a loader can read it.
    std::string Write(const std::string &name, const std::string &text)
    {
        const fs::path p = dir_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    static std::string Slurp(const std::string &path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string Ini() const { return Slurp(programDir_ + "/quorbel.ini"); }

    fs::path dir_;
    std::string programDir_;
};

TEST_F(LoaderTest, UnopenablePathsChangeNothing)
{
    WriteLastFile(programDir_, "/earlier/good.frm");
    // On Linux a folder can be opened for reading and the error comes with the first read, so it
    // needs its own case beside a missing file.
    fs::create_directory(dir_ / "adir.frm");
    for (const std::string &path : {(dir_ / "missing.frm").string(), (dir_ / "adir.frm").string(), std::string()}) {
        std::ostringstream err;
        const LoadResult r = LoadDefinitionFile(path, programDir_, err);
        EXPECT_EQ(r.Outcome, LoadOutcome::NotOpened) << path;
        EXPECT_EQ(err.str(), "Can't open file *.frm\n") << path;
        EXPECT_FALSE(r.ReplaceLists);
        EXPECT_FALSE(r.RefillCommandBox);
        // Keep differs from Disable: a file that could not be opened leaves the controls as they
        // are, whereas a syntax error disables them.
        EXPECT_EQ(r.CommandControls, ControlChange::Keep);
        EXPECT_EQ(r.HexCheckBox, ControlChange::Keep);
        EXPECT_FALSE(r.SetDefinitionsLoaded);
        EXPECT_FALSE(r.StatusText);
        EXPECT_FALSE(r.Caption);
        EXPECT_EQ(Ini(), "/earlier/good.frm\n");
    }
}

TEST_F(LoaderTest, GoodFileIsAppliedAndRemembered)
{
    const std::string path = Write("dev.frm", "#define PING 01 //none\n#cmdcomment Ping\n#define RESET 0x1F\n"
                                              "#operationcode\n#define OK 0\n");
    std::ostringstream err;
    const LoadResult r = LoadDefinitionFile(path, programDir_, err);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(r.Outcome, LoadOutcome::Loaded);
    EXPECT_TRUE(r.ReplaceLists);
    EXPECT_EQ(r.Commands, (std::vector<Command>{Cmd("PING", 1, "none", "Ping"), Cmd("RESET", 0x1F)}));
    EXPECT_EQ(r.Operationcodes, std::vector<Operationcode>{Op("OK", 0)});
    EXPECT_TRUE(r.RefillCommandBox);
    EXPECT_EQ(r.CommandBoxItems, (std::vector<std::string>{"0x01  PING", "0x1F  RESET"}));
    EXPECT_EQ(r.CommandControls, ControlChange::Enable);
    EXPECT_EQ(r.HexCheckBox, ControlChange::Enable);
    EXPECT_TRUE(r.SetDefinitionsLoaded);
    EXPECT_TRUE(r.SelectFirstCommand);
    EXPECT_EQ(r.StatusText, "Config file successfully loaded");
    EXPECT_EQ(r.Caption, path);
    EXPECT_TRUE(r.IniWritten);
    EXPECT_EQ(Ini(), path + "\n");

    // Loading it again gives the same, nothing accumulates.
    const LoadResult again = LoadDefinitionFile(path, programDir_, err);
    EXPECT_EQ(again.Commands, r.Commands);
    EXPECT_EQ(again.Operationcodes, r.Operationcodes);
}

TEST_F(LoaderTest, FileWithoutCommandsDisablesTheEditor)
{
    const std::string path = Write("empty.frm", "");
    std::ostringstream err;
    const LoadResult r = LoadDefinitionFile(path, programDir_, err);
    EXPECT_EQ(r.Outcome, LoadOutcome::Loaded);
    EXPECT_TRUE(r.RefillCommandBox);
    EXPECT_TRUE(r.CommandBoxItems.empty());
    // With nothing to choose, the command controls go off, yet the load counts as a success: the
    // hex check box is enabled and the path remembered.
    EXPECT_EQ(r.CommandControls, ControlChange::Disable);
    EXPECT_EQ(r.HexCheckBox, ControlChange::Enable);
    EXPECT_TRUE(r.SetDefinitionsLoaded);
    EXPECT_FALSE(r.SelectFirstCommand);
    EXPECT_EQ(r.StatusText, "Config file successfully loaded");
    EXPECT_EQ(r.Caption, path);
    EXPECT_EQ(Ini(), path + "\n");
}

TEST_F(LoaderTest, SyntaxErrorKeepsTheMemoryAndTheCaption)
{
    WriteLastFile(programDir_, "/earlier/good.frm");
    const std::string path = Write("bad.frm", "#cmdcomment first\n#define A 1\n");
    std::ostringstream err;
    const LoadResult r = LoadDefinitionFile(path, programDir_, err);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(r.Outcome, LoadOutcome::SyntaxError);
    // The lists are replaced by empty ones, so the definitions of an earlier file do not stay in
    // use, although the box is not refilled.
    EXPECT_TRUE(r.ReplaceLists);
    EXPECT_TRUE(r.Commands.empty());
    EXPECT_TRUE(r.Operationcodes.empty());
    EXPECT_FALSE(r.RefillCommandBox);
    EXPECT_EQ(r.CommandControls, ControlChange::Disable);
    EXPECT_EQ(r.HexCheckBox, ControlChange::Disable);
    EXPECT_FALSE(r.SetDefinitionsLoaded);
    EXPECT_FALSE(r.SelectFirstCommand);
    EXPECT_EQ(r.StatusText, "Syntax error: #cmdcomment line should be after #define");
    EXPECT_FALSE(r.Caption);
    EXPECT_FALSE(r.IniWritten);
    EXPECT_EQ(Ini(), "/earlier/good.frm\n");
}

TEST_F(LoaderTest, UnwritableProgramFolderLeavesTheLoadStanding)
{
    const std::string path = Write("dev.frm", "#define A 1\n");
    // A folder that does not exist, and one where quorbel.ini is a folder
    // (permissions alone do not stop every user).
    fs::create_directories(dir_ / "blocked" / "quorbel.ini");
    for (const std::string &programDir : {(dir_ / "nowhere").string(), (dir_ / "blocked").string()}) {
        std::ostringstream err;
        const LoadResult r = LoadDefinitionFile(path, programDir, err);
        // A failed write shows in err and in IniWritten; outcome, commands and status text are
        // those of a good load.
        EXPECT_EQ(err.str(), "Can't open write file: quorbel.ini\n") << programDir;
        EXPECT_EQ(r.Outcome, LoadOutcome::Loaded);
        EXPECT_FALSE(r.IniWritten);
        EXPECT_EQ(r.Commands, std::vector<Command>{Cmd("A", 1)});
        EXPECT_EQ(r.StatusText, "Config file successfully loaded");
    }
}

TEST_F(LoaderTest, TooManyCommandsSayOneLine)
{
    std::string text;
    for (int i = 0; i < 260; ++i)
        text += "#define C" + std::to_string(i) + " 1\n";
    std::ostringstream err;
    const LoadResult r = LoadDefinitionFile(Write("many.frm", text), programDir_, err);
    // Five commands are dropped, but comparing the whole text allows one line for all of them.
    EXPECT_EQ(err.str(), "Too many commands: only the first 255 are used\n");
    EXPECT_EQ(r.CommandBoxItems.size(), 255u);
}

TEST_F(LoaderTest, MemoryKeepsOnlyPathsThatReadBackTheSame)
{
    // A path of exactly `length` bytes naming dir_/long.frm: slashes pad it.
    const auto sized = [this](std::size_t length) {
        // The name long.frm takes 8 bytes. With a head of 30 bytes, 1023 - 30 - 8 = 985 more
        // slashes fill the path, and a run of slashes counts as one, so it still names the file.
        // The length must be at least the head plus 8, or the unsigned subtraction wraps.
        const std::string head = dir_.string() + "/";
        return head + std::string(length - head.size() - 8, '/') + "long.frm";
    };
    Write("long.frm", "#define A 1\n");
    // ReadLastFile returns one line of at most 1023 characters without its line end, so a path
    // with a line break or with 1024 characters would come back changed. Those rows expect a
    // refusal; blanks at the ends survive and are accepted.
    const struct {
        const char *name;
        std::string file; // made in dir_
        std::string path; // given to the loader; dir_/file when empty
        const char *refusal;
    } cases[] = {
        {"ordinary", "dev.frm", "", nullptr},
        {"blanks at both ends", " dev .frm ", "", nullptr},
        {"1023 characters", "", sized(1023), nullptr},
        {"line feed inside", "a\nb.frm", "", "Can't store the path in quorbel.ini: it contains a line break"},
        {"line feed at the end", "c.frm\n", "", "Can't store the path in quorbel.ini: it contains a line break"},
        {"carriage return at the end", "d.frm\r", "", "Can't store the path in quorbel.ini: it contains a line break"},
        {"carriage return inside", "e\rf.frm", "", "Can't store the path in quorbel.ini: it contains a line break"},
        {"1024 characters", "", sized(1024),
         "Can't store the path in quorbel.ini: it is longer than 1023 characters"},
    };
    for (const auto &c : cases) {
        // Each row starts from a known path, so a refused one can be seen to leave it in place.
        WriteLastFile(programDir_, "/earlier/good.frm");
        const std::string path = c.path.empty() ? Write(c.file, "#define A 1\n") : c.path;
        std::ostringstream err;
        const LoadResult r = LoadDefinitionFile(path, programDir_, err);
        // The load itself stands either way.
        EXPECT_EQ(r.Outcome, LoadOutcome::Loaded) << c.name;
        EXPECT_EQ(r.Commands, std::vector<Command>{Cmd("A", 1)}) << c.name;
        EXPECT_EQ(r.Caption, path) << c.name;
        EXPECT_EQ(r.IniWritten, c.refusal == nullptr) << c.name;
        EXPECT_EQ(err.str(), c.refusal ? std::string(c.refusal) + "\n" : "") << c.name;
        EXPECT_EQ(Ini(), c.refusal ? "/earlier/good.frm\n" : path + "\n") << c.name;
        EXPECT_EQ(ReadLastFile(programDir_), c.refusal ? "/earlier/good.frm" : path) << c.name;
    }
}

TEST_F(LoaderTest, FifoInPlaceOfTheMemoryIsNotWaitedFor)
{
    const std::string path = Write("dev.frm", "#define A 1\n");
    const std::string ini = programDir_ + "/quorbel.ini";
    // Opening a FIFO for writing normally waits until it is also opened for reading, and nothing
    // here does that.
    ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0);
    std::ostringstream err;
    // A second thread does the load so that this one can give up waiting. It shares err, which is
    // therefore read after load.get().
    auto load = std::async(std::launch::async, [&] { return LoadDefinitionFile(path, programDir_, err); });
    if (load.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // Release the blocked open so that the test fails instead of hanging.
        std::signal(SIGPIPE, SIG_IGN);
        while (load.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            // On Linux O_RDWR on a FIFO opens without waiting and counts as a reader, which lets a
            // blocked open for writing return. The descriptor is closed at once, so a later write
            // could raise SIGPIPE, which is why that signal is ignored. The loop repeats this in
            // case the loader was not yet waiting.
            const int fd = ::open(ini.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
        ADD_FAILURE() << "the load waited for a reader of the FIFO";
    }
    const LoadResult r = load.get();
    EXPECT_EQ(r.Outcome, LoadOutcome::Loaded);
    EXPECT_FALSE(r.IniWritten);
    EXPECT_EQ(err.str(), "Can't open write file: quorbel.ini\n");
    // The FIFO is neither replaced nor removed, and ReadLastFile must not wait for a writer
    // either.
    EXPECT_TRUE(fs::is_fifo(ini));
    EXPECT_EQ(ReadLastFile(programDir_), std::nullopt);
}

TEST_F(LoaderTest, WholeFileDecidesWhetherItsTextsAreUtf8)
{
    // A character split by the loader's 16384-byte reads, and a bad byte in
    // the part of a long line that the reader drops, both count.
    const std::string pad(16383 - std::string("#define A 1 //").size(), 'x');
    // This makes 12 + 300 = 312 characters, so the bad byte put behind it is past the 255 that the
    // reader keeps.
    const std::string longLine = "#cmdcomment " + std::string(300, 'y');
    // 0xBF cannot start a UTF-8 character, which settles the windows-1250 row. 0xC5 at the end
    // lacks its second byte, 0xC0 0xAF is a slash written in two bytes instead of one, and 0xED
    // 0xA0 0x80 encodes the surrogate U+D800.
    const struct {
        const char *name;
        std::string text;
        bool utf8;
    } cases[] = {
        {"ascii", "#define PING 01 //none\n", true},
        {"utf-8 polish", "#define ZAPIS 01 //Zapis \xC5\xBC\xC3\xB3\xC5\x82wia\n", true},
        {"windows-1250 polish", "#define ZAPIS 01 //Zapis \xBF\xF3\xB3wia\n", false},
        {"utf-8 split by the reads", "#define A 1 //" + pad + "\xC4\x85\n", true},
        {"bad byte where the line is cut", "#define A 1\n" + longLine + "\xB9\n", false},
        {"bad byte in an ignored line", "#define A 1\nfree text \xB9\n", false},
        {"truncated at the end", "#define A 1\n\xC5", false},
        {"overlong form", "#define A 1 //\xC0\xAF\n", false},
        {"surrogate", "#define A 1 //\xED\xA0\x80\n", false},
    };
    for (const auto &c : cases) {
        std::ostringstream err;
        const LoadResult r = LoadDefinitionFile(Write("t.frm", c.text), programDir_, err);
        ASSERT_EQ(r.Outcome, LoadOutcome::Loaded) << c.name;
        EXPECT_EQ(r.Utf8, c.utf8) << c.name;
    }
    // The texts keep their bytes either way.
    std::ostringstream err;
    // 0xA3 0xB9 is not UTF-8, yet name and description must come back byte for byte, with no
    // conversion or replacement.
    const LoadResult r = LoadDefinitionFile(Write("t.frm", "#define \xA3\xB9 01 //\xBF\xF3\n"), programDir_, err);
    EXPECT_EQ(r.Commands, std::vector<Command>{Cmd("\xA3\xB9", 1, "\xBF\xF3")});
}

TEST_F(LoaderTest, LastFileMemoryReadsItsFirstLine)
{
    // An empty file gives an empty string, not nullopt. In the last row the limit of 1023 is
    // reached before the CR, so neither CR nor LF becomes part of the path.
    struct {
        const char *name;
        std::string content;
        std::optional<std::string> first;
    } cases[] = {
        {"LF", "/a/b.frm\nsecond\n", "/a/b.frm"},
        {"CR LF", "/a/b.frm\r\nsecond\r\n", "/a/b.frm"},
        {"no line end", "/a/b.frm", "/a/b.frm"},
        {"empty", "", ""},
        {"blanks kept", " /a b.frm \n", " /a b.frm "},
        {"at most 1023 characters", Repeat('p', 1500) + "\n", Repeat('p', 1023)},
        {"1023 characters and CR LF", Repeat('q', 1023) + "\r\n", Repeat('q', 1023)},
    };
    for (const auto &c : cases) {
        std::ofstream(programDir_ + "/quorbel.ini", std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(ReadLastFile(programDir_), c.first) << c.name;
    }
    fs::remove(programDir_ + "/quorbel.ini");
    EXPECT_EQ(ReadLastFile(programDir_), std::nullopt);
    // A folder in place of the file counts as no memory, the same as a missing file.
    fs::create_directory(programDir_ + "/quorbel.ini");
    EXPECT_EQ(ReadLastFile(programDir_), std::nullopt);
}

TEST(LastFile, PathJoinsWithOneSlash)
{
    EXPECT_EQ(IniFilePath("/opt/quorbel"), "/opt/quorbel/quorbel.ini");
    // The root already ends in a slash, so none is added.
    EXPECT_EQ(IniFilePath("/"), "/quorbel.ini");
}

} // namespace
