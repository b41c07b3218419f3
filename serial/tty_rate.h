#pragma once
// Setting a line's bit rate, the listed ones and any other the driver takes.

namespace serial {

// Sets input and output rate on the terminal open at fd. True when the
// driver took it (a driver may round an arbitrary rate).
bool SetTtyRate(int fd, int bitsPerSecond);

} // namespace serial
