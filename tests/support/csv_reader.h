#pragma once
// A plain RFC 4180 reader, the model that written CSV is checked against:
// records end in CRLF (or LF), quoted fields may hold commas, quotes
// doubled, CR and LF.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

using CsvRecord = std::vector<std::string>;

// The records of text; nullopt when it is not valid CSV (a quote inside an
// unquoted field, text after a closing quote, an unclosed quote, or a
// last record without its line end).
inline std::optional<std::vector<CsvRecord>> ReadCsv(std::string_view text)
{
    std::vector<CsvRecord> records;
    CsvRecord record;
    std::string field;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '"') {
            if (!field.empty())
                return std::nullopt;
            ++i;
            for (;;) {
                if (i >= text.size())
                    return std::nullopt;
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.push_back(text[i++]);
            }
            if (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n')
                return std::nullopt;
            continue;
        }
        if (text[i] == ',') {
            record.push_back(std::move(field));
            field.clear();
            ++i;
            continue;
        }
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r') {
                if (i + 1 >= text.size() || text[i + 1] != '\n')
                    return std::nullopt;
                ++i;
            }
            ++i;
            record.push_back(std::move(field));
            field.clear();
            records.push_back(std::move(record));
            record.clear();
            continue;
        }
        field.push_back(text[i++]);
    }
    if (!field.empty() || !record.empty())
        return std::nullopt;
    return records;
}

} // namespace testsupport
