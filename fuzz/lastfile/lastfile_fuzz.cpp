// Arbitrary bytes as quorbel.ini: the reader gives the first line, without
// the CR of a CR LF end, cut to MaxIniLineLength. The same bytes as a path:
// the writer either keeps it so that it reads back unchanged, or refuses it
// and leaves the file alone.
#include "quorbel/definitions/loader.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

using namespace definitions;

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

std::string ProgramDir;

void WriteIni(const std::string &bytes)
{
    std::ofstream out(IniFilePath(ProgramDir), std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    Check(!out.fail());
}

std::string ReadIni()
{
    std::ifstream in(IniFilePath(ProgramDir), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FirstLine(const std::string &bytes)
{
    const std::size_t lf = bytes.find('\n');
    std::string line = bytes.substr(0, lf);
    if (lf != std::string::npos && !line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.size() > MaxIniLineLength)
        line.resize(MaxIniLineLength);
    return line;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ProgramDir = (std::filesystem::temp_directory_path() / "quorbel-lastfile-fuzz-XXXXXX").string();
    Check(::mkdtemp(ProgramDir.data()) != nullptr);
    std::atexit([] { std::filesystem::remove_all(ProgramDir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);

    WriteIni(bytes);
    Check(ReadLastFile(ProgramDir) == FirstLine(bytes));

    const std::string earlier = "/earlier/good.frm\r\n";
    WriteIni(earlier);
    const bool kept = LastFileRefusal(bytes) == nullptr;
    Check(kept == (bytes.find_first_of("\r\n") == std::string::npos && bytes.size() <= MaxIniLineLength));
    Check(WriteLastFile(ProgramDir, bytes) == kept);
    if (kept)
        Check(ReadLastFile(ProgramDir) == bytes);
    else
        Check(ReadIni() == earlier);
    return 0;
}
