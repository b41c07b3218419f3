// Feeds arbitrary bytes to the definition reader: whole, and split into two
// chunks at a point chosen by the input. Both readings must agree and keep
// every field within its width.
#include "quorbel/definitions/definitions.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace definitions;

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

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
        Check(whole.Commands.empty() && whole.Operationcodes.empty());
    for (const Command &c : whole.Commands)
        Check(CommandBoxItemText(c).size() == 6 + c.Name.size());

    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    DefinitionReader reader;
    LineSplitter splitter;
    const LineSplitter::Sink sink = [&reader](std::string_view line) { return reader.Line(line); };
    if (splitter.Feed(text.substr(0, cut), sink) && splitter.Feed(text.substr(cut), sink))
        splitter.Finish(sink);
    const Definitions &split = reader.Result();
    Check(split.Outcome == whole.Outcome);
    Check(split.Commands == whole.Commands);
    Check(split.Operationcodes == whole.Operationcodes);
    Check(split.IgnoredCommands == whole.IgnoredCommands);
    return 0;
}
