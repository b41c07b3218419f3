#pragma once
// Checks of a field table and of its values over given bytes, shared by the
// definition reader's target and the field decoder's target: the table
// holds what its reader promises, and a value's text types back into bytes
// that show the same text, wherever a text can stand for its bytes.
#include "quorbel/definitions/definitions.h"
#include "quorbel/definitions/fields.h"

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Last: its Check macro would rename the project's Check functions.
#include "fuzz/fuzz_check.h"

namespace fieldcheck {

inline void CheckTable(const fields::FieldTable &table)
{
    for (const auto *sets : {&table.commands, &table.answers}) {
        for (std::size_t i = 0; i < sets->size(); ++i) {
            const fields::FieldSet &set = (*sets)[i];
            Check(!set.fields.empty());
            Check(set.FixedSize() <= fields::MaxParameterBytes);
            for (std::size_t j = i + 1; j < sets->size(); ++j)
                Check((*sets)[j].code != set.code);
            for (std::size_t k = 0; k < set.fields.size(); ++k) {
                const fields::Field &f = set.fields[k];
                Check(!f.name.empty() && f.name.size() <= definitions::MaxNameLength);
                Check(set.Find(f.name) == &f);
                Check(f.type != fields::Type::AsciiRest || k + 1 == set.fields.size());
                Check(f.scale != 0 && std::isfinite(f.scale) && std::isfinite(f.offset));
                Check(!f.min || !f.max || *f.min <= *f.max);
                Check(f.line >= 1);
                if (k > 0)
                    Check(set.fields[k - 1].line < f.line);
            }
        }
    }
}

// The texts of bytes decoded by set; false when they do not fit.
inline bool Texts(const fields::FieldSet &set, std::span<const std::uint8_t> bytes, std::vector<std::string> &texts)
{
    std::vector<fields::Value> values;
    const bool fits = fields::Decode(set, bytes, values);
    Check(fits == fields::FitProblem(set, bytes).empty());
    texts.clear();
    if (!fits) {
        Check(values.empty());
        return false;
    }
    Check(values.size() == set.fields.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        Check(values[i].field == &set.fields[i]);
        texts.emplace_back();
        fields::AppendValueText(values[i], texts.back());
    }
    return true;
}

// A float shown scaled or offset is rounded twice on its way back, so its
// text may move by its last digit: its round trip is not checked.
inline bool TextTypesBack(const fields::Field &f)
{
    return f.type != fields::Type::F32 || (f.scale == 1.0 && f.offset == 0.0);
}

// Decodes bytes (when they fit), types every text back field by field and
// as a whole, and checks that the bytes typed show the same texts.
inline void CheckRoundTrip(const fields::FieldSet &set, std::span<const std::uint8_t> bytes)
{
    std::vector<std::string> texts;
    const bool fits = Texts(set, bytes, texts);
    std::string line;
    fields::AppendValuesText(set, bytes, line);
    Check(fits == (line.rfind("(does not fit: ", 0) != 0));
    if (!fits)
        return;

    std::vector<std::uint8_t> typed;
    std::string error;
    for (std::size_t i = 0; i < set.fields.size(); ++i) {
        const fields::Field &f = set.fields[i];
        const fields::FieldSet one{set.code, {f}};
        typed.clear();
        if (!fields::EncodeField(f, texts[i], typed, error)) {
            // Only values a text cannot give back are refused: NaN and the
            // infinities, a value beyond the file's min or max.
            Check(error.rfind("Error: " + f.name + " ", 0) == 0);
            continue;
        }
        std::vector<std::string> again;
        Check(Texts(one, typed, again));
        if (TextTypesBack(f))
            Check(again[0] == texts[i]);
    }

    std::vector<std::uint8_t> whole{0xEE};
    if (fields::Encode(set, texts, fields::MaxParameterBytes, whole, error)) {
        Check(whole.size() <= fields::MaxParameterBytes);
        std::vector<std::string> again;
        Check(Texts(set, whole, again));
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (TextTypesBack(set.fields[i]))
                Check(again[i] == texts[i]);
    } else {
        Check(whole.empty() && error.rfind("Error: ", 0) == 0);
    }
}

} // namespace fieldcheck
