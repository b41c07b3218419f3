#pragma once
// The checksums a definition file can name: the catalogued CRCs by their
// usual names (each with the byte order its devices use), an 8-bit sum and
// an 8-bit XOR; and any other CRC by its parameters.

#include "quorbel/protocol/frame.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace protocol {

struct CatalogueEntry {
    std::string_view name;  // as the catalogue spells it
    std::string_view alias; // another name it goes by; may be empty
    Checksum checksum;      // in its usual byte order
    ChecksumValue check;    // over the nine characters "123456789"
};

// Every entry, the designed CRC-16/XMODEM first.
std::span<const CatalogueEntry> Catalogue();

// The entry of that name or alias, in any case; null when none.
const CatalogueEntry *FindCatalogued(std::string_view name);

// Up to `most` catalogue names nearest to a name that is none (by edit
// distance, ignoring case), nearest first.
std::vector<std::string_view> NearestCatalogueNames(std::string_view name, std::size_t most = 3);

// A CRC of those parameters (bits 8, 16 or 32; values within the width)
// in that byte order. One that a catalogue entry has is computed by the
// entry's fast form.
Checksum ParametricCrc(const CrcParameters &parameters, bool highByteFirst);

} // namespace protocol
