// Decodes arbitrary parameter bytes with the fields of a described device,
// as the table does for every row shown: the input is "#field" lines added
// to a file that describes every type, a NUL, then the bytes. Every set
// decodes those bytes cut to the lengths around its own (or says why they
// do not fit), its texts type back into the same texts, and texts cut from
// the bytes encode into bytes that fit the set, or are refused with the
// field's name.
#include "fuzz/definitions/field_checks.h"
#include "quorbel/definitions/definitions.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

const char kBase[] = "#define READ 0x03\n"
                     "#define WRITE 0x06\n"
                     "#define TAG 0x11\n"
                     "#field command WRITE pressure u16 scale=0.01 unit=bar min=0.5 max=10\n"
                     "#field command WRITE ramp u8 unit=s max=60\n"
                     "#field command TAG tag ascii:12\n"
                     "#field command READ what enum 0=FLOW 1=PRESSURE\n"
                     "#operationcode\n"
                     "#define OP_STATUS 0x03\n"
                     "#define OP_FLOW 0x04\n"
                     "#define OP_ID 0x2B\n"
                     "#field answer OP_STATUS mode enum 0=OFF 1=MANUAL 2=AUTO\n"
                     "#field answer OP_STATUS alarms bits:u16be 0=HIGH 1=DRY 8=\"SENSOR FAULT\"\n"
                     "#field answer OP_STATUS speed u16le unit=rpm\n"
                     "#field answer OP_STATUS motor i16 scale=0.1 unit=\xC2\xB0" "C\n"
                     "#field answer OP_STATUS ambient u8 offset=-40\n"
                     "#field answer OP_STATUS hours u32le scale=0.1\n"
                     "#field answer OP_STATUS small i8 scale=0.25 offset=0.5\n"
                     "#field answer OP_STATUS count i32be\n"
                     "#field answer OP_FLOW flow f32\n"
                     "#field answer OP_FLOW flowle f32le scale=3.6 unit=m3/h\n"
                     "#field answer OP_FLOW code enum:u16le 0x1234=MAGIC\n"
                     "#field answer OP_FLOW mask bits:u32le 31=TOP\n"
                     "#field answer OP_ID serial u32\n"
                     "#field answer OP_ID firmware ascii:*\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view lines = input.substr(0, nul);
    const std::string_view tail = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    std::string file(kBase);
    file.append(lines);
    const definitions::Definitions d = definitions::ReadDefinitions(file);
    fieldcheck::CheckTable(d.Fields);

    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t *>(tail.data()), tail.size());
    for (const auto *sets : {&d.Fields.commands, &d.Fields.answers})
        for (const fields::FieldSet &set : *sets) {
            // The lengths around the set's own, and all the input holds.
            const std::size_t fixed = set.FixedSize();
            for (const std::size_t n : {fixed == 0 ? 0 : fixed - 1, fixed, fixed + 1, bytes.size()})
                if (n <= bytes.size())
                    fieldcheck::CheckRoundTrip(set, bytes.first(n));

            // The bytes read as typed texts, one a line.
            std::vector<std::string> texts;
            std::size_t at = 0;
            while (at <= tail.size() && texts.size() < set.fields.size()) {
                const std::size_t end = std::min(tail.find('\n', at), tail.size());
                texts.emplace_back(tail.substr(at, end - at));
                at = end + 1;
            }
            const std::size_t maxBytes = tail.empty() ? 250 : static_cast<unsigned char>(tail[0]);
            std::vector<std::uint8_t> encoded{0xEE};
            std::string error;
            if (fields::Encode(set, texts, maxBytes, encoded, error)) {
                Check(error.empty());
                Check(encoded.size() <= maxBytes);
                std::vector<std::string> shown;
                Check(fieldcheck::Texts(set, encoded, shown));
            } else {
                Check(encoded.empty());
                Check(error.rfind("Error: ", 0) == 0);
            }
        }
    return 0;
}
