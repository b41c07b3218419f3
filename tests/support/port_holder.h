#pragma once
// Another program on a serial device: a child process that opens it and
// holds it the ways programs do, until it is let go (or ended).

#include <string>
#include <sys/types.h>

namespace testsupport {

class PortHolder {
public:
    enum Hold { Open = 0, Flock = 1, Exclusive = 2 };
    // Returns once the child holds the device as asked (or has failed, then
    // Holding() is false).
    PortHolder(const std::string &path, int holds);
    // A process that only lives: for lock files naming it.
    PortHolder();
    ~PortHolder();
    PortHolder(const PortHolder &) = delete;
    PortHolder &operator=(const PortHolder &) = delete;

    pid_t Pid() const { return pid_; }
    bool Holding() const { return holding_; }
    // Ends the child and waits for it: its pid then names an ended process.
    void End();

private:
    void start(const std::string &path, int holds);
    pid_t pid_ = -1;
    bool holding_ = false;
    bool ended_ = false;
};

} // namespace testsupport
