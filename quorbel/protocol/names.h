#pragma once
// How far apart two names are, for the nearest names a refusal lists when a
// name is not known (catalogue checksums, the definition file's commands and
// operation codes): the edit distance, ASCII letters of either case equal.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace protocol {

inline std::size_t NameDistance(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The names nearest to one that is not known: each candidate is offered with
// its distance (however the caller measures it), a name offered twice counts
// once, and Nearest gives the closest first, ties in the order offered.
class NameRanking {
public:
    void Offer(std::string_view name, std::size_t distance)
    {
        for (const auto &r : ranked_)
            if (r.second == name)
                return;
        ranked_.emplace_back(distance, name);
    }
    bool Empty() const { return ranked_.empty(); }
    std::vector<std::string_view> Nearest(std::size_t most) const
    {
        auto ranked = ranked_;
        std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<std::string_view> names;
        for (std::size_t i = 0; i < ranked.size() && i < most; ++i)
            names.push_back(ranked[i].second);
        return names;
    }

private:
    std::vector<std::pair<std::size_t, std::string_view>> ranked_;
};

} // namespace protocol
