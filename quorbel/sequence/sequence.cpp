/*
 * Translates answer kinds to their display texts and back through one shared table, and turns the
 * problems found in a definition file into "path:line: text" warnings.
 */
#include "quorbel/sequence/sequence.h"

namespace sequence {

namespace {

// Indexed by the value of AnswerKind, so the order must follow its enumerators.
constexpr const char *kStatusTexts[transmit::AnswerKindCount] = {
    "CRC OK", "CRC FAIL", "Timeout", "Too short", "Too short/timeout",
};

} // namespace

const char *StatusText(AnswerKind kind)
{
    return kStatusTexts[static_cast<int>(kind)];
}

// Matches exactly, including case and spaces.
std::optional<AnswerKind> StatusOf(std::string_view text)
{
    for (int i = 0; i < transmit::AnswerKindCount; ++i)
        if (text == kStatusTexts[i])
            return static_cast<AnswerKind>(i);
    return std::nullopt;
}

std::vector<std::string> DefinitionWarnings(const Sequence &sequence)
{
    std::vector<std::string> out;
    out.reserve(sequence.definitions.Problems.size());
    for (const definitions::LineProblem &p : sequence.definitions.Problems)
        out.push_back(sequence.definitionsPath + ":" + std::to_string(p.Line) + ": " + p.Text);
    return out;
}

} // namespace sequence
