// The table's rows and the capture log as CSV, and the log file's faults.
#include "fake_sink.h"

#include "quorbel/receive/row_csv.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testing_receive;
using receive::FrameKind;
using receive::kNoResponse;
using receive::ReceivedFrame;

namespace {

// Local time is the zone's: the tests pin it.
class PinnedZone {
public:
    PinnedZone()
    {
        if (const char *old = std::getenv("TZ"))
            saved_ = old;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~PinnedZone()
    {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

constexpr std::int64_t kWhen = 1700000000123456; // 2023-11-14 22:13:20.123456 UTC

// A frame as the stream hands it over: positions not received read 0.
struct Held {
    std::array<std::uint8_t, 256> bytes{};
    ReceivedFrame frame{};

    Held(const Bytes &b, FrameKind kind, int buffered, std::int64_t wallUs)
    {
        std::copy(b.begin(), b.end(), bytes.begin());
        frame.kind = kind;
        frame.bytes = bytes.data();
        frame.buffered = buffered;
        frame.length = b.size() > 1 ? b[1] : 0;
        frame.time = {wallUs, 1};
        if (kind == FrameKind::Complete)
            frame.crcOk = frame::Check(bytes.data(), frame.crc);
    }
};

std::string Hex(const Bytes &bytes)
{
    std::string out;
    receive::AppendHexBytes(out, bytes.data(), bytes.size());
    return out;
}

std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct TempDir {
    std::string path;
    TempDir()
    {
        char name[] = "/tmp/row_csv_test.XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

} // namespace

TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBe)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"CRC OK", "CRC OK"},
        {" leading and trailing ", " leading and trailing "},
        {"0x10   OP_TEMP", "0x10   OP_TEMP"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"\r\n", "\"\r\n\""},
        {"ąę;|\t", "ąę;|\t"}, // UTF-8, semicolons and tabs go as they are
    };
    for (const auto &[field, expected] : cases) {
        std::string out;
        receive::AppendCsvField(out, field);
        EXPECT_EQ(out, expected) << field;
    }
    std::string line;
    const std::string_view fields[] = {"a", "", "b,c"};
    receive::AppendCsvRecord(line, fields);
    EXPECT_EQ(line, "a,,\"b,c\"\r\n");
}

TEST(Csv, ExportHasEveryColumnAndTheRawBytes)
{
    PinnedZone zone;
    receive::RowStore store;
    const std::string name = "OP \"T\", main";
    const receive::OperationCodeName ops[] = {{0x10, name}};
    store.SetOperationCodes(ops);
    struct Case {
        Bytes bytes;
        FrameKind kind;
        int buffered;
        bool ascii;
        std::uint32_t response;
        std::string line;
    };
    // Characters that need quotes in the parameters' character form; its
    // CRC cell is the frame's own seal.
    const Bytes quoted = Answer(0x01, 0x00, {0x22, 0x2C, 0x41}, 0x11);
    const std::string seal = Hex(Bytes(quoted.end() - 2, quoted.end()));
    const std::vector<Case> cases = {
        {Answer(0x01, 0x00, {}, 0x10), FrameKind::Complete, 6, false, 30000,
         "0,01,06,00,,\"0x10   OP \"\"T\"\", main\",D6 25,CRC OK,2023-11-14 22:13:20.123456,30.000,01 06 00 10 D6 25\r\n"},
        {Bytes({0x01, 0x08, 0x00, 0x41, 0x42, 0x10, 0x14, 0x00}), FrameKind::Complete, 8, false, kNoResponse,
         "1,01,08,00,41 42 ,\"0x10   OP \"\"T\"\", main\",14 8F,CRC FAIL,2023-11-14 22:13:20.123456,,"
         "01 08 00 41 42 10 14 00\r\n"},
        {quoted, FrameKind::Complete, 9, true, 5,
         "2,01,09,00,\"\"\",A\",0x11," + seal + ",CRC OK,2023-11-14 22:13:20.123456,0.005," + Hex(quoted) + "\r\n"},
        {Bytes({0x01, 0x0A, 0x00}), FrameKind::Timeout, 3, false, kNoResponse,
         "3,01,0A,00,,?,?,Timeout,2023-11-14 22:13:20.123456,,01 0A 00\r\n"},
        {Bytes({0x01, 0x03}), FrameKind::Short, 3, false, kNoResponse,
         "4,01,03,?,?,?,?,Too short,2023-11-14 22:13:20.123456,,01 03\r\n"},
        {Bytes({0x01}), FrameKind::ShortTimeout, 1, false, kNoResponse,
         "5,01,?,?,?,?,?,Too short/timeout,2023-11-14 22:13:20.123456,,01\r\n"},
    };
    for (const auto &c : cases) {
        Held h(c.bytes, c.kind, c.buffered, kWhen);
        store.Append(h.frame, c.ascii, c.response);
    }
    std::string header;
    receive::AppendExportHeader(header);
    EXPECT_EQ(header, "Nr,SAddr,Length,Answer,Parameters,Operation code,CRC,Status,Time,Response (ms),Bytes\r\n");
    for (std::size_t r = 0; r < cases.size(); ++r) {
        std::string line;
        receive::AppendExportRow(line, store, r);
        EXPECT_EQ(line, cases[r].line) << r;
    }
    // Texts the user typed into cells replace the row's own.
    std::array<std::optional<std::string_view>, receive::ColumnCountWithTimes> shown;
    shown[receive::ColStatus] = "checked, fine";
    shown[receive::ColResponse] = "";
    std::string line;
    receive::AppendExportRow(line, store, 0, shown);
    EXPECT_EQ(line, "0,01,06,00,,\"0x10   OP \"\"T\"\", main\",D6 25,\"checked, fine\",2023-11-14 22:13:20.123456,,"
                    "01 06 00 10 D6 25\r\n");
}

TEST(Csv, LogLinesForEachDirectionAndRowKind)
{
    PinnedZone zone;
    struct Case {
        Bytes bytes;
        FrameKind kind;
        int buffered;
        std::uint32_t response;
        std::string line;
    };
    const std::vector<Case> cases = {
        {Answer(0x01, 0x00, {}, 0x10), FrameKind::Complete, 12, 12345,
         "RX,2023-11-14 22:13:20.123456,12.345,CRC OK,6,01 06 00 10 D6 25\r\n"},
        {Bytes({0x01, 0x06, 0x00, 0x10, 0xD6, 0x00}), FrameKind::Complete, 6, kNoResponse,
         "RX,2023-11-14 22:13:20.123456,,CRC FAIL,6,01 06 00 10 D6 00\r\n"},
        {Bytes({0x01, 0x0A, 0x00}), FrameKind::Timeout, 3, kNoResponse,
         "RX,2023-11-14 22:13:20.123456,,Timeout,3,01 0A 00\r\n"},
        {Bytes({0x01, 0x03, 0x07}), FrameKind::Short, 3, kNoResponse,
         "RX,2023-11-14 22:13:20.123456,,Too short,2,01 03\r\n"},
        {Bytes({0x01}), FrameKind::ShortTimeout, 1, kNoResponse,
         "RX,2023-11-14 22:13:20.123456,,Too short/timeout,1,01\r\n"},
    };
    for (const auto &c : cases) {
        Held h(c.bytes, c.kind, c.buffered, kWhen);
        std::string line;
        receive::AppendLogReceived(line, h.frame, c.response);
        EXPECT_EQ(line, c.line);
    }
    const Bytes sent = Answer(0x01, 0x01, {0xAB}, 0x20);
    std::string line;
    receive::AppendLogSent(line, kWhen, sent.data(), int(sent.size()));
    ASSERT_EQ(Hex(sent).substr(0, 14), "01 07 01 AB 20");
    EXPECT_EQ(line, "TX,2023-11-14 22:13:20.123456,,,7," + Hex(sent) + "\r\n");
}

TEST(CaptureLog, HeaderOnlyInANewOrEmptyFile)
{
    TempDir dir;
    const std::string path = dir.path + "/log.csv";
    const std::string header = "Direction,Time,Response (ms),Status,Length,Bytes\r\n";
    {
        receive::CaptureLog log;
        ASSERT_EQ(log.Open(path), "");
        log.Pending() = "TX,a\r\n";
        ASSERT_EQ(log.Write(), "");
        // Written through at once: another reader sees it before the log closes.
        EXPECT_EQ(ReadAll(path), header + "TX,a\r\n");
    }
    {
        receive::CaptureLog log;
        ASSERT_EQ(log.Open(path), "");
        log.Pending() = "RX,b\r\n";
        ASSERT_EQ(log.Write(), "");
    }
    EXPECT_EQ(ReadAll(path), header + "TX,a\r\nRX,b\r\n");
    std::ofstream(path, std::ios::trunc).close();
    receive::CaptureLog log;
    ASSERT_EQ(log.Open(path), "");
    EXPECT_EQ(ReadAll(path), header);
}

TEST(CaptureLog, FilesThatCannotBeLogsAreRefused)
{
    TempDir dir;
    const std::string fifo = dir.path + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {dir.path, "it is a folder, not a file"},
        {fifo, "it is not a regular file"},
        {"/dev/null", "it is not a regular file"},
        {dir.path + "/missing/log.csv", "No such file or directory"},
    };
    for (const auto &c : cases) {
        receive::CaptureLog log;
        EXPECT_EQ(log.Open(c.path), c.reason) << c.path;
        EXPECT_FALSE(log.IsOpen());
    }
}

TEST(CaptureLog, AWriteFailureClosesTheLogWithTheSystemsReason)
{
    TempDir dir;
    const std::string path = dir.path + "/log.csv";
    receive::CaptureLog log;
    ASSERT_EQ(log.Open(path), "");
    // A disk that fills up: a file-size limit, its signal ignored so the
    // write fails instead.
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    log.Pending().assign(8192, 'x');
    const std::string reason = log.Write();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(reason, "File too large");
    EXPECT_FALSE(log.IsOpen());
    log.Pending() = "more";
    EXPECT_EQ(log.Write(), ""); // a closed log takes nothing and fails no more
    EXPECT_LE(std::filesystem::file_size(path), 4096u);
}
