#pragma once
#include "quorbel/protocol/frame.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {
// What the device takes from a definition file: the command codes it
// names, the checksum it chooses (the designed one when none), and its
// lines that could not be used, as "PATH:LINE: TEXT".
struct DefinitionFacts {
    std::set<std::uint8_t> codes;
    protocol::Checksum checksum = protocol::kDefaultChecksum;
    std::vector<std::string> problems;
};
// nullopt (and why) when the file cannot be read.
std::optional<DefinitionFacts> DefinitionFactsOf(const std::string &path, std::string &error);
// The command codes alone.
std::optional<std::set<std::uint8_t>> CommandCodesOf(const std::string &path, std::string &error);
}
