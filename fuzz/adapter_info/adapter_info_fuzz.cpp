// Arbitrary bytes as a sysfs attribute: a number is within its range and
// reads back the same, an id is four lower-case hexadecimal digits, a text
// is short and printable, and a rule is made only from valid ids.
#include "serial/adapter_info.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace serial;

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
    if (const auto n = ParseSysfsNumber(text, 255)) {
        Check(*n >= 0 && *n <= 255);
        Check(ParseSysfsNumber(std::to_string(*n) + "\n", 255) == n);
    }
    AdapterInfo a;
    if (const auto id = ParseUsbId(text)) {
        Check(id->size() == 4);
        for (const QChar c : *id)
            Check((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')));
        a.VendorId = a.ProductId = *id;
        const QString rule = LatencyRuleText(a);
        Check(rule.contains(*id) && !rule.contains(QLatin1Char('\n')) && !rule.contains(QLatin1Char('\'')));
        Check(!LatencyRuleCommands(a).isEmpty());
    } else {
        Check(LatencyRuleText(a).isEmpty());
    }
    const QString name = ParseSysfsText(text);
    Check(name.size() <= 64 && name == name.trimmed());
    for (const QChar c : name)
        Check(c.isPrint() || c == QLatin1Char(' '));
    return 0;
}
