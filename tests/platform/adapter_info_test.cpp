// What the console learns about an adapter from a sysfs and /dev/serial
// tree of the test's own: latency timer, ids, names, stable names, and
// nothing it cannot trust from malformed or missing entries.
#include "serial/adapter_info.h"
#include "fake_system_tree.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace serial;

namespace {

// Builds a small device tree of its own for each test and compares what the adapter lookups return
// with what was put there. The fixture's helpers write files, links and whole adapters by paths
// relative to the root; a test then looks up one device path, or lists the stable names, and
// checks the fields. An unreadable latency is expected as -1 and unreadable text as an empty
// string. The parameterised suites run one body over a table of malformed entries and of raw
// texts.
class FakeSystem : public ::testing::Test {
protected:
    testsupport::FakeSystemTree tree;
    // Must stay declared after tree, since members are initialised in that order and this one is
    // read from it.
    const QString root = tree.Root();

    // A failed ASSERT in a void helper leaves only the helper, so the test goes on with the entry
    // missing and its later checks fail too.
    void file(const QString &rel, const QByteArray &text) { ASSERT_TRUE(tree.File(rel, text)); }
    void link(const QString &rel, const QString &target) { ASSERT_TRUE(tree.Link(rel, target)); }
    // With withLatency false a null QByteArray is passed whatever latency holds, which asks for no
    // latency_timer entry. An empty entry is a different case and is asked for with "" and
    // withLatency left true.
    void adapter(const QString &tty, const QString &usb, const QByteArray &vendor, const QByteArray &product,
                 const QByteArray &latency, bool withLatency = true)
    {
        ASSERT_TRUE(tree.Adapter(tty, usb, vendor, product, withLatency ? latency : QByteArray()));
    }
};

TEST_F(FakeSystem, AnAdapterIsReadThroughItsStableName)
{
    adapter("ttyUSB0", "1-1", "0403\n", "6001\n", "16\n");
    // The target is relative to the link's own folder, so two steps up from dev/serial/by-id give
    // dev/ttyUSB0.
    link("dev/serial/by-id/usb-Maker_USB_Serial_A1B2C3-if00-port0", "../../ttyUSB0");
    const AdapterInfo a = LookUpAdapter(root + "/dev/serial/by-id/usb-Maker_USB_Serial_A1B2C3-if00-port0");
    EXPECT_EQ(a.KernelName, "ttyUSB0");
    EXPECT_EQ(a.LatencyMs, 16);
    EXPECT_EQ(a.VendorId, "0403");
    EXPECT_EQ(a.ProductId, "6001");
    EXPECT_EQ(a.Description(), "Maker USB Serial");
    EXPECT_EQ(a.Serial, "A1B2C3");
    // In a udev rule == matches and a single = assigns: the two ids choose the adapter, and its
    // latency timer is set to 1.
    EXPECT_EQ(LatencyRuleText(a), "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", ATTRS{idVendor}==\"0403\", "
                                  "ATTRS{idProduct}==\"6001\", ATTR{latency_timer}=\"1\"");
    EXPECT_TRUE(LatencyRuleCommands(a).contains("sudo udevadm control --reload-rules"));
    EXPECT_TRUE(LatencyRuleCommands(a).contains("/etc/udev/rules.d/99-serial-latency-0403-6001.rules"));
}

// Malformed or missing entries give "unknown", never a wrong value, a
// crash or a wait.
struct BadEntry {
    // Becomes the end of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *name;
    QByteArray latency;
    QByteArray vendor;
    int wantLatency;
    // Follows the ids alone: a bad latency still gives a rule, a bad vendor id gives none even
    // when the latency reads well.
    bool wantRule;
};
class BadEntries : public FakeSystem, public ::testing::WithParamInterface<BadEntry> {};

TEST_P(BadEntries, GiveUnknownNotWrong)
{
    const BadEntry &p = GetParam();
    adapter("ttyUSB1", "1-2", p.vendor, "6015\n", p.latency);
    const AdapterInfo a = LookUpAdapter(root + "/dev/ttyUSB1");
    EXPECT_EQ(a.LatencyMs, p.wantLatency);
    EXPECT_EQ(!LatencyRuleText(a).isEmpty(), p.wantRule);
}

// A latency of 300 does not fit the 0 to 255 of a byte and gives -1, not a cut-down 44. A vendor
// id must be four hex digits, so 04031 and 04g3 give no rule; a quote in it would end the quoted
// string inside the rule's text.
INSTANTIATE_TEST_SUITE_P(Sysfs, BadEntries,
                         ::testing::Values(BadEntry{"good", "1\n", "0403\n", 1, true},
                                           BadEntry{"letters", "abc\n", "0403\n", -1, true},
                                           BadEntry{"empty", "", "0403\n", -1, true},
                                           BadEntry{"beyond_a_byte", "300\n", "0403\n", -1, true},
                                           BadEntry{"negative", "-1\n", "0403\n", -1, true},
                                           BadEntry{"five_digit_vendor", "16\n", "04031\n", 16, false},
                                           BadEntry{"vendor_not_hex", "16\n", "04g3\n", 16, false},
                                           BadEntry{"vendor_with_quote", "16\n", "0\"03\n", 16, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FakeSystem, AFifoOrAFolderIsNotWaitedFor)
{
    adapter("ttyUSB2", "1-3", "0403\n", "6001\n", "", false);
    const QString latency = root + "/sys/devices/pci0/usb1/1-3/1-3:1.0/ttyUSB2/latency_timer";
    // Opening a FIFO to read blocks until a writer comes, and none does here, so a plain blocking
    // read would hang the test. The call also needs the name to be free, hence no latency entry
    // above.
    ASSERT_EQ(::mkfifo(latency.toLocal8Bit().constData(), 0600), 0);
    const QString serial = root + "/sys/devices/pci0/usb1/1-3/serial";
    // The file has to go first, as mkpath cannot make a folder where a file stands.
    ASSERT_TRUE(QFile::remove(serial));
    ASSERT_TRUE(QDir().mkpath(serial)); // a folder where a file belongs
    const AdapterInfo a = LookUpAdapter(root + "/dev/ttyUSB2");
    EXPECT_EQ(a.LatencyMs, -1);
    EXPECT_TRUE(a.Serial.isEmpty());
    // One unreadable entry does not spoil the others.
    EXPECT_EQ(a.VendorId, "0403");
}

TEST_F(FakeSystem, PortsWithoutSysfsOrWithADanglingLinkAreUnknown)
{
    // A device with no sysfs entry still has its kernel name, taken from the path, while a link to
    // nothing has not even that.
    file("dev/ttyS0", "");
    link("dev/serial/by-id/usb-Gone-if00-port0", "../../ttyUSB9");
    const AdapterInfo plain = LookUpAdapter(root + "/dev/ttyS0");
    EXPECT_EQ(plain.KernelName, "ttyS0");
    EXPECT_EQ(plain.LatencyMs, -1);
    EXPECT_TRUE(plain.VendorId.isEmpty());
    EXPECT_TRUE(LookUpAdapter(root + "/dev/serial/by-id/usb-Gone-if00-port0").KernelName.isEmpty());
    EXPECT_EQ(LookUpAdapter(root + "/nowhere").LatencyMs, -1);
}

// By-id names of plugged adapters; a by-path name only for a device that
// has no by-id name; links to nothing are left out.
TEST_F(FakeSystem, StableNamesListPluggedAdaptersOnce)
{
    adapter("ttyUSB0", "1-1", "0403\n", "6001\n", "16\n");
    adapter("ttyACM0", "1-4", "2341\n", "0043\n", "", false);
    link("dev/serial/by-id/usb-Maker_USB_Serial_A1B2C3-if00-port0", "../../ttyUSB0");
    link("dev/serial/by-id/usb-Gone-if00-port0", "../../ttyUSB9");
    link("dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "../../ttyUSB0");
    link("dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0", "../../ttyACM0");
    const auto names = ListStableNames();
    // Four links give two names: ttyUSB0 is listed by its by-id link and not again by its by-path
    // one, the link to ttyUSB9 is dropped, and ttyACM0 has only a by-path name. An ASSERT, because
    // the lines below index the list.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0].Path, root + "/dev/serial/by-id/usb-Maker_USB_Serial_A1B2C3-if00-port0");
    EXPECT_EQ(names[0].Adapter.KernelName, "ttyUSB0");
    EXPECT_EQ(names[0].Adapter.Serial, "A1B2C3");
    EXPECT_EQ(names[1].Path, root + "/dev/serial/by-path/pci-0000:00:14.0-usb-0:4:1.0");
    EXPECT_EQ(names[1].Adapter.KernelName, "ttyACM0");
    EXPECT_EQ(names[1].Adapter.VendorId, "2341");
}

TEST_F(FakeSystem, NoSerialFolderListsNothing)
{
    EXPECT_TRUE(ListStableNames().empty());
}

struct TextCase {
    std::string in;
    QString out;
};
class SysfsTexts : public ::testing::TestWithParam<TextCase> {};
TEST_P(SysfsTexts, AreTrimmedPrintableAndShort)
{
    EXPECT_EQ(ParseSysfsText(GetParam().in), GetParam().out);
}
// Control characters are dropped, not replaced: "a\tb" becomes "ab", and an escape sequence loses
// its escape byte but keeps "[31m". Bytes that are not valid UTF-8 are read as Latin-1, and 100
// characters are cut to 64.
INSTANTIATE_TEST_SUITE_P(
    Texts, SysfsTexts,
    ::testing::Values(TextCase{"USB Serial Port\n", "USB Serial Port"}, TextCase{"  a\tb \n", "ab"},
                      TextCase{"bell\a\x1b[31m", "bell[31m"}, TextCase{"caf\xc3\xa9", QString::fromUtf8("café")},
                      TextCase{"\xe9t\xe9", QString::fromLatin1("\xe9t\xe9")},
                      TextCase{std::string(100, 'x'), QString(64, 'x')}));

} // namespace
