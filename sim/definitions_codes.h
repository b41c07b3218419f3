#pragma once
#include <optional>
#include <set>
#include <string>
#include <cstdint>

namespace sim {
// The command codes a definition file names; nullopt (and why) when the file
// cannot be read.
std::optional<std::set<std::uint8_t>> CommandCodesOf(const std::string &path, std::string &error);
}
