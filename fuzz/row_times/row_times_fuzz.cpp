// Row times from arbitrary stamps. The local time is a fixed zone (5 h 45
// ahead of UTC, no daylight saving) so that the texts can be worked out by
// plain calendar arithmetic: the time of day and the date stamp must equal
// it and keep their shape; the response text must equal the microseconds
// rounded half up with integer arithmetic. A timeline of sends, drains and
// rows checks AnswerTimer: only the first row after a send is timed, from
// the moment its bytes had left, never negative, capped at kMaxResponseUs.
#include "quorbel/receive/row_times.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <string_view>
// Last: its Check macro must not meet a function of that name.
#include "fuzz/fuzz_check.h"

using namespace receive;

namespace {

constexpr std::int64_t kZoneOffsetS = 5 * 3600 + 45 * 60;

// The system clock never comes within a second of the int64 limit; the
// formatter's floor division is not asked to either.
constexpr std::int64_t kEarliestUs = std::numeric_limits<std::int64_t>::min() + 1000000;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::string Pad(std::int64_t v, int digits)
{
    std::string s = std::to_string(v);
    return std::string(digits > int(s.size()) ? digits - s.size() : 0, '0') + s;
}

struct Civil {
    std::int64_t year;
    int month, day, hour, minute, second;
    long us;
};

// The zone's calendar fields of a stamp, proleptic Gregorian.
Civil CivilOf(std::int64_t wallUs)
{
    const std::int64_t seconds = FloorDiv(wallUs, 1000000) + kZoneOffsetS;
    Civil c{};
    c.us = static_cast<long>(wallUs - FloorDiv(wallUs, 1000000) * 1000000);
    const std::int64_t days = FloorDiv(seconds, 86400);
    const std::int64_t inDay = seconds - days * 86400;
    c.hour = int(inDay / 3600);
    c.minute = int(inDay / 60 % 60);
    c.second = int(inDay % 60);
    const std::int64_t z = days + 719468;
    const std::int64_t era = FloorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    c.day = int(doy - (153 * mp + 2) / 5 + 1);
    c.month = int(mp < 10 ? mp + 3 : mp - 9);
    c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
    return c;
}

bool Digits(std::string_view s, std::size_t at, std::size_t n, long long most)
{
    if (n == 0 || n > 12 || at + n > s.size())
        return false;
    long long v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    return v <= most;
}

// hh:mm:ss with its field ranges.
bool ClockShape(std::string_view s, std::size_t at)
{
    return Digits(s, at, 2, 23) && s[at + 2] == ':' && Digits(s, at + 3, 2, 59) && s[at + 5] == ':' &&
           Digits(s, at + 6, 2, 59);
}

void CheckWall(std::int64_t wallUs)
{
    if (wallUs < kEarliestUs)
        return;
    TimeText day, stamp;
    std::memset(day.text, '#', sizeof day.text);
    std::memset(stamp.text, '#', sizeof stamp.text);
    const std::string_view d = FormatTimeOfDay(wallUs, day);
    const std::string_view s = FormatTimeStamp(wallUs, stamp);
    Check(d.data() == day.text && d.size() == day.size && d.size() <= sizeof day.text);
    Check(s.data() == stamp.text && s.size() == stamp.size && s.size() <= sizeof stamp.text);
    if (wallUs == 0) {
        Check(d.empty() && s.empty());
        return;
    }

    const Civil c = CivilOf(wallUs);
    const std::string clock = Pad(c.hour, 2) + ":" + Pad(c.minute, 2) + ":" + Pad(c.second, 2);
    // hh:mm:ss.mmm
    Check(d.size() == 12 && ClockShape(d, 0) && d[8] == '.' && Digits(d, 9, 3, 999));
    Check(d == clock + "." + Pad(c.us / 1000, 3));
    // YYYY-MM-DD hh:mm:ss.uuuuuu, always four digits of year; a year that
    // has no four (no clock gives one) is not known.
    if (c.year < 0 || c.year > 9999) {
        Check(s.empty());
        return;
    }
    Check(s.size() == 26 && Digits(s, 0, 4, 9999) && s[4] == '-');
    Check(Digits(s, 5, 2, 12) && s[7] == '-' && Digits(s, 8, 2, 31) && s[10] == ' ' && ClockShape(s, 11) &&
          s[19] == '.' && Digits(s, 20, 6, 999999));
    Check(s == Pad(long(c.year), 4) + "-" + Pad(c.month, 2) + "-" + Pad(c.day, 2) + " " + clock + "." + Pad(c.us, 6));
}

void CheckResponse(std::uint32_t us, int decimals)
{
    TimeText t;
    std::memset(t.text, '#', sizeof t.text);
    const std::string_view r = FormatResponseMs(us, decimals, t);
    Check(r.data() == t.text && r.size() == t.size && r.size() <= sizeof t.text);
    if (us == kNoResponse) {
        Check(r.empty());
        return;
    }
    // Half a last-place unit up: 12.345 ms with one decimal is 12.3, 12.350 is 12.4.
    const std::uint64_t unit = decimals == 1 ? 100 : 1;
    const std::uint64_t scaled = us / unit + (us % unit >= unit / 2 && unit > 1 ? 1 : 0);
    const std::uint64_t perMs = decimals == 1 ? 10 : 1000;
    Check(r == std::to_string(scaled / perMs) + "." + Pad(std::int64_t(scaled % perMs), decimals));
}

struct Input {
    const std::uint8_t *data;
    std::size_t size, at = 0;
    std::uint8_t Next() { return at < size ? data[at++] : 0; }
    std::uint64_t Bytes(int n)
    {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 8 | Next();
        return v;
    }
    bool Done() const { return at >= size; }
};

// A plain timeline: a send waits for its first row, which is its answer.
struct TimelineModel {
    std::int64_t now = 1;
    std::int64_t writeUs = 0, leftUs = 0; // of the last send; 0: none yet
    bool awaiting = false;

    std::uint32_t Row(std::int64_t firstByteUs)
    {
        if (!awaiting)
            return kNoResponse;
        awaiting = false;
        if (leftUs < writeUs || firstByteUs == 0)
            return kNoResponse;
        if (firstByteUs <= leftUs)
            return 0;
        const std::int64_t us = firstByteUs - leftUs;
        return us > std::int64_t(kMaxResponseUs) ? kMaxResponseUs : std::uint32_t(us);
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    ::setenv("TZ", "<+0545>-5:45", 1);
    ::tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Input in{data, size};
    std::int64_t lastWall = 0;
    AnswerTimer timer;
    TimelineModel model;
    while (!in.Done()) {
        const std::uint8_t op = in.Next();
        switch (op % 6) {
        case 0: // any stamp
            lastWall = static_cast<std::int64_t>(in.Bytes(8));
            CheckWall(lastWall);
            break;
        case 1: // a few microseconds on: mostly the same second
            if (lastWall <= std::numeric_limits<std::int64_t>::max() - 0x10000)
                lastWall += static_cast<std::int64_t>(in.Bytes(2));
            CheckWall(lastWall);
            break;
        case 2: {
            const auto us = static_cast<std::uint32_t>(in.Bytes(4));
            CheckResponse(us, 1);
            CheckResponse(us, 3);
            break;
        }
        case 3: // a send: its write begins
            model.now += 1 + static_cast<std::int64_t>(in.Bytes(op & 0x80 ? 5 : 2));
            model.writeUs = model.now;
            model.awaiting = true;
            break;
        case 4: // the drain returns: its bytes have left
            model.now += static_cast<std::int64_t>(in.Bytes(op & 0x80 ? 5 : 2));
            if (model.writeUs != 0)
                model.leftUs = model.now;
            break;
        case 5: { // a row; its first byte maybe read before the drain stamped
            model.now += static_cast<std::int64_t>(in.Bytes(op & 0x80 ? 5 : 2));
            const std::int64_t back = in.Next();
            const std::int64_t first = (op & 0x40) ? 0 : std::max<std::int64_t>(1, model.now - back);
            const std::uint32_t expected = model.Row(first);
            Check(timer.Take(model.writeUs, model.leftUs, first) == expected);
            break;
        }
        }
    }
    return 0;
}
