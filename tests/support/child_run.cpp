/*
 * Forks a child that runs a function and sends the returned text back through a pipe, while the
 * parent collects it until end of file or the deadline and then reaps the child. The user is
 * looked up before the fork, so a missing user or missing root rights is reported without starting
 * anything. Exit status 126 is how the child tells the parent that it could not change user.
 */
#include "child_run.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

ChildOutcome RunInChild(const std::function<std::string()> &body, const std::string &user,
                        std::chrono::milliseconds bound)
{
    ChildOutcome outcome;
    uid_t uid = 0;
    gid_t gid = 0;
    if (!user.empty()) {
        if (::geteuid() != 0) {
            outcome.whyNot = "becoming " + user + " needs root";
            return outcome;
        }
        const passwd *pw = ::getpwnam(user.c_str());
        if (!pw) {
            outcome.whyNot = "there is no user " + user;
            return outcome;
        }
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        outcome.whyNot = "no pipe";
        return outcome;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        outcome.whyNot = "no fork";
        return outcome;
    }
    if (pid == 0) {
        ::close(out[0]);
        // Groups go first: after setuid the child no longer has the right to change them.
        if (!user.empty() && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        const std::string text = body();
        std::size_t done = 0;
        // A pipe may take only part of a long text, so the rest is offered again from done.
        while (done < text.size()) {
            const ssize_t n = ::write(out[1], text.data() + done, text.size() - done);
            if (n <= 0 && errno != EINTR)
                break;
            if (n > 0)
                done += std::size_t(n);
        }
        ::_exit(0);
    }
    ::close(out[1]);
    // One deadline covers the whole run: with a bound of 15 s and output arriving after 10 s, the
    // next poll waits at most 5 s more.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            outcome.hung = true;
            ::kill(pid, SIGKILL);
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        const int r = ::poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue; // the bound is looked at again
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the child has ended (or closed its end)
        outcome.text.append(buf, std::size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    // A killed child is reaped here too, so none is left as a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!outcome.hung && WIFEXITED(status) && WEXITSTATUS(status) == 126) {
        outcome.whyNot = "cannot become " + user;
        return outcome;
    }
    // Also set for a child that hung: hung tells the two apart, and text keeps what arrived before
    // the kill.
    outcome.ran = true;
    return outcome;
}

} // namespace testsupport
