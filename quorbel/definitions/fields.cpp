#include "quorbel/definitions/fields.h"

namespace fields {

std::size_t FieldSet::FixedSize() const
{
    std::size_t n = 0;
    for (const Field &f : fields)
        n += static_cast<std::size_t>(f.size);
    return n;
}

bool FieldSet::TakesRest() const { return !fields.empty() && fields.back().type == Type::AsciiRest; }

const Field *FieldSet::Find(std::string_view name) const
{
    for (const Field &f : fields)
        if (f.name == name)
            return &f;
    return nullptr;
}

namespace {
const FieldSet *FindSet(const std::vector<FieldSet> &sets, std::uint8_t code)
{
    for (const FieldSet &s : sets)
        if (s.code == code)
            return &s;
    return nullptr;
}
} // namespace

const FieldSet *FieldTable::Command(std::uint8_t code) const { return FindSet(commands, code); }
const FieldSet *FieldTable::Answer(std::uint8_t operationCode) const { return FindSet(answers, operationCode); }

// Still to come: decoding and encoding.
std::string FitProblem(const FieldSet &, std::span<const std::uint8_t>) { return "not decoded yet"; }
bool Decode(const FieldSet &, std::span<const std::uint8_t>, std::vector<Value> &out)
{
    out.clear();
    return false;
}
void AppendValueText(const Value &, std::string &) {}
void AppendValuesText(const FieldSet &, std::span<const std::uint8_t>, std::string &) {}
bool Encode(const FieldSet &, std::span<const std::string>, std::size_t, std::vector<std::uint8_t> &, std::string &error)
{
    error = "Error: not encoded yet";
    return false;
}
bool EncodeField(const Field &, std::string_view, std::vector<std::uint8_t> &, std::string &error)
{
    error = "Error: not encoded yet";
    return false;
}
std::string RangeText(const Field &) { return {}; }

} // namespace fields
