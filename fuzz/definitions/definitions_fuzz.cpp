// Feeds arbitrary bytes to the definition reader: whole, and split into two
// chunks at a point chosen by the input. Both readings must agree and keep
// every field within its width; the problems of the additions' lines name
// lines of the file, in order; and every field set the file describes
// decodes bytes taken from the input into texts that type back into the
// same texts.
#include "fuzz/definitions/field_checks.h"
#include "quorbel/definitions/definitions.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

using namespace definitions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const Definitions whole = ReadDefinitions(text);

    Check(whole.Commands.size() <= MaxCommands);
    for (const Command &c : whole.Commands) {
        Check(c.Name.size() <= MaxNameLength);
        Check(!c.ParamDescription || c.ParamDescription->size() <= MaxParamDescriptionLength);
        Check(!c.Comment || c.Comment->size() <= MaxCommentLength);
    }
    for (const Operationcode &o : whole.Operationcodes)
        Check(o.Name.size() <= MaxNameLength);
    if (whole.Outcome == ReadOutcome::SyntaxError)
        Check(whole.Commands.empty() && whole.Operationcodes.empty() && whole.Fields.Empty());
    for (const Command &c : whole.Commands)
        Check(CommandBoxItemText(c).size() == 6 + c.Name.size());

    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    DefinitionReader reader;
    LineSplitter splitter;
    std::size_t lines = 0;
    const LineSplitter::Sink sink = [&reader, &lines](std::string_view line) {
        ++lines;
        return reader.Line(line);
    };
    if (splitter.Feed(text.substr(0, cut), sink) && splitter.Feed(text.substr(cut), sink))
        splitter.Finish(sink);
    const Definitions split = reader.Take();
    Check(split.Outcome == whole.Outcome);
    Check(split.Commands == whole.Commands);
    Check(split.Operationcodes == whole.Operationcodes);
    Check(split.IgnoredCommands == whole.IgnoredCommands);
    Check(split.Fields == whole.Fields);
    Check(split.Problems == whole.Problems);

    // Problems name lines the reader was given, in line order.
    for (std::size_t i = 0; i < whole.Problems.size(); ++i) {
        Check(whole.Problems[i].Line >= 1 && whole.Problems[i].Line <= lines);
        Check(!whole.Problems[i].Text.empty());
        if (i > 0)
            Check(whole.Problems[i - 1].Line <= whole.Problems[i].Line);
    }

    fieldcheck::CheckTable(whole.Fields);
    // Bytes for the sets: the input itself, from an offset it chooses.
    std::vector<std::uint8_t> bytes;
    std::size_t from = size > 1 ? data[1] : 0;
    for (const auto *sets : {&whole.Fields.commands, &whole.Fields.answers})
        for (const fields::FieldSet &set : *sets) {
            const std::size_t fixed = set.FixedSize();
            const std::size_t count = set.TakesRest() ? fixed + (from % (fields::MaxParameterBytes - fixed + 1)) : fixed;
            bytes.clear();
            for (std::size_t i = 0; i < count; ++i)
                bytes.push_back(size == 0 ? 0 : data[(from + i) % size]);
            fieldcheck::CheckRoundTrip(set, bytes);
            // One byte short of fitting, and one too many.
            if (count > 0)
                fieldcheck::CheckRoundTrip(set, std::span(bytes).first(count - 1));
            bytes.push_back(0x5A);
            fieldcheck::CheckRoundTrip(set, bytes);
            from += 7;
        }
    return 0;
}
