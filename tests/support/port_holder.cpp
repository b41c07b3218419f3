#include "port_holder.h"

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace testsupport {

PortHolder::PortHolder(const std::string &path, int holds)
{
    start(path, holds);
}

PortHolder::PortHolder()
{
    start({}, 0);
}

void PortHolder::start(const std::string &path, int holds)
{
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    pid_ = ::fork();
    if (pid_ == 0) {
        // Only system calls from here on: the parent has threads.
        // Another program shares no handle with the test: a pseudo-terminal
        // master it inherited would make it the device's side.
        ::close_range(3, unsigned(ready[1]) - 1, 0);
        ::close_range(unsigned(ready[1]) + 1, ~0U, 0);
        char ok = 1;
        if (!path.empty()) {
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (fd < 0)
                ok = 0;
            if (ok && (holds & Flock) && ::flock(fd, LOCK_EX | LOCK_NB) != 0)
                ok = 0;
            if (ok && (holds & Exclusive) && ::ioctl(fd, TIOCEXCL) != 0)
                ok = 0;
        }
        (void)!::write(ready[1], &ok, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    holding_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
}

void PortHolder::End()
{
    if (pid_ <= 0 || ended_)
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    holding_ = false;
    ended_ = true;
}

PortHolder::~PortHolder()
{
    End();
}

} // namespace testsupport
