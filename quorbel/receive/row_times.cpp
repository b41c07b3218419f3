#include "quorbel/receive/row_times.h"

#include <algorithm>
#include <charconv>
#include <ctime>

namespace receive {

std::uint32_t AnswerTimer::Take(std::int64_t lastWriteUs, std::int64_t lastTxEmptyUs, std::int64_t firstByteUs)
{
    if (lastWriteUs == 0 || lastWriteUs == answeredWriteUs_)
        return kNoResponse; // nothing sent, or answered already
    answeredWriteUs_ = lastWriteUs;
    if (lastTxEmptyUs < lastWriteUs || firstByteUs == 0)
        return kNoResponse; // the frame had not left yet: no moment to count from
    // A byte stamped before the frame's end came while the drain was
    // returning: no measurable time.
    const std::int64_t us = std::max<std::int64_t>(0, firstByteUs - lastTxEmptyUs);
    return static_cast<std::uint32_t>(std::min<std::int64_t>(us, kMaxResponseUs));
}

namespace {

// The calendar fields of a second; one conversion per second, since a flood
// brings thousands of rows within the same one.
struct LocalSecond {
    std::int64_t second = INT64_MIN;
    std::tm fields{};
};

const std::tm &LocalFields(std::int64_t wallUs)
{
    thread_local LocalSecond cache;
    // Rounded down, without the overflow of subtracting near the smallest value.
    const std::int64_t second = wallUs / 1000000 - (wallUs % 1000000 < 0 ? 1 : 0);
    if (second != cache.second) {
        const std::time_t t = static_cast<std::time_t>(second);
#if defined(_WIN32)
        localtime_s(&cache.fields, &t);
#else
        if (!localtime_r(&t, &cache.fields)) {
            cache.fields = std::tm{};
            cache.fields.tm_year = -1901; // no year: shown as not known
        }
#endif
        cache.second = second;
    }
    return cache.fields;
}

char *PutDigits(char *p, long value, int digits)
{
    for (int i = digits - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + digits;
}

long FractionUs(std::int64_t wallUs)
{
    const long us = static_cast<long>(wallUs % 1000000);
    return us < 0 ? us + 1000000 : us;
}

char *PutClock(char *p, const std::tm &tm)
{
    p = PutDigits(p, tm.tm_hour, 2);
    *p++ = ':';
    p = PutDigits(p, tm.tm_min, 2);
    *p++ = ':';
    return PutDigits(p, tm.tm_sec, 2);
}

std::string_view Done(TimeText &out, char *end)
{
    out.size = static_cast<std::size_t>(end - out.text);
    return out.view();
}

} // namespace

std::string_view FormatTimeOfDay(std::int64_t wallUs, TimeText &out)
{
    if (wallUs == 0)
        return Done(out, out.text);
    char *p = PutClock(out.text, LocalFields(wallUs));
    *p++ = '.';
    return Done(out, PutDigits(p, FractionUs(wallUs) / 1000, 3)); // truncated: never "60.000"
}

std::string_view FormatTimeStamp(std::int64_t wallUs, TimeText &out)
{
    if (wallUs == 0)
        return Done(out, out.text);
    const std::tm &tm = LocalFields(wallUs);
    // Four digits, as every reader of the time expects; no clock gives a
    // year beyond them, and a leading minus would start a formula.
    const long year = long(tm.tm_year) + 1900;
    if (year < 0 || year > 9999)
        return Done(out, out.text);
    char *p = PutDigits(out.text, year, 4);
    *p++ = '-';
    p = PutDigits(p, tm.tm_mon + 1, 2);
    *p++ = '-';
    p = PutDigits(p, tm.tm_mday, 2);
    *p++ = ' ';
    p = PutClock(p, tm);
    *p++ = '.';
    return Done(out, PutDigits(p, FractionUs(wallUs), 6));
}

std::string_view FormatResponseMs(std::uint32_t responseUs, int decimals, TimeText &out)
{
    if (responseUs == kNoResponse)
        return Done(out, out.text);
    long unit = 1;
    for (int i = decimals; i < 3; ++i)
        unit *= 10;
    const std::uint64_t scaled = (std::uint64_t(responseUs) + std::uint64_t(unit / 2)) / std::uint64_t(unit);
    std::uint64_t denominator = 1;
    for (int i = 0; i < decimals; ++i)
        denominator *= 10;
    char *p = std::to_chars(out.text, out.text + 24, scaled / denominator).ptr;
    if (decimals > 0) {
        *p++ = '.';
        p = PutDigits(p, static_cast<long>(scaled % denominator), decimals);
    }
    return Done(out, p);
}

} // namespace receive
