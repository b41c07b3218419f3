#include "sim/definitions_codes.h"

#include "quorbel/definitions/definitions.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sim {

std::optional<std::set<std::uint8_t>> CommandCodesOf(const std::string &path, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the definition file " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::set<std::uint8_t> codes;
    for (const auto &command : definitions::ReadDefinitions(text).Commands)
        codes.insert(command.Code);
    return codes;
}

} // namespace sim
