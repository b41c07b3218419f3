// The kernel's own terminal structures: an arbitrary rate needs termios2,
// whose header cannot share a file with the C library's <termios.h>.
#include "serial/tty_rate.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace serial {

namespace {

struct Listed {
    int rate;
    unsigned code;
};
// Pairs a plain number with its termios code; a rate absent here is still tried, as a custom one.
constexpr Listed kListed[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},         {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

} // namespace

bool SetTtyRate(int fd, int bitsPerSecond)
{
    // Zero means hang-up to a terminal, and a negative number would turn into a huge unsigned
    // speed below.
    if (bitsPerSecond <= 0)
        return false;
    // Read first, so that the framing and flow flags Tty::Configure has just set survive the write
    // back.
    struct termios2 tio {};
    if (::ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    // 9600 ends up as B9600; 250000 matches nothing and stays BOTHER, which makes the driver read
    // the speed fields.
    unsigned code = BOTHER;
    for (const Listed &l : kListed)
        if (l.rate == bitsPerSecond)
            code = l.code;
    // The input rate has its own bits, IBSHIFT higher; both are cleared first, or old code bits
    // would mix with the new.
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= code | (code << IBSHIFT);
    tio.c_ispeed = unsigned(bitsPerSecond);
    tio.c_ospeed = unsigned(bitsPerSecond);
    return ::ioctl(fd, TCSETS2, &tio) == 0;
}

} // namespace serial
