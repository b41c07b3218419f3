#pragma once
// A piece of a test run in a child process of its own, within a time bound,
// optionally as another user: for what could hang the test (a child that
// hangs is ended and said so), and for what an unprivileged program sees
// when the test runs as root.

#include <chrono>
#include <functional>
#include <string>

namespace testsupport {

struct ChildOutcome {
    bool ran = false;     // the child started (as the user asked for)
    bool hung = false;    // still running at the bound: ended by SIGKILL
    std::string text;     // what body returned
    std::string whyNot;   // when it did not run: why (for a skip)
};

// Runs body in a forked child and returns what it returned. user: empty
// for the test's own user, else a user name the child becomes (needs root;
// whyNot says so otherwise). Only the forking thread lives on in the child:
// fork before any thread of the test holds a lock that body needs.
ChildOutcome RunInChild(const std::function<std::string()> &body, const std::string &user = {},
                        std::chrono::milliseconds bound = std::chrono::seconds(15));

} // namespace testsupport
