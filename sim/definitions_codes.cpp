/*
 * Reads a definition file whole into memory, has ReadDefinitions parse it, and boils the result
 * down to what the simulated device needs. A file that cannot be opened or read gives nullopt with
 * the reason in error, whereas lines the parser reports as problems are only listed beside the
 * facts that were found. CommandCodesOf takes the same path and keeps the codes.
 */
#include "sim/definitions_codes.h"

#include "quorbel/definitions/definitions.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

std::optional<DefinitionFacts> DefinitionFactsOf(const std::string &path, std::string &error)
{
    // Non-blocking, so that a FIFO without a writer cannot stop us before
    // the check below turns it away.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read the definition file " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // A FIFO or a device would never end or never start.
        error = "the definition file " + path + " is not a regular file";
        ::close(fd);
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    // A read may return less than asked, so pieces are gathered until it returns 0; a call
    // interrupted by a signal is repeated.
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, std::size_t(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            // The message is built before close, which may change errno.
            error = "cannot read the definition file " + path + ": " + std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    DefinitionFacts facts;
    const definitions::Definitions read = definitions::ReadDefinitions(text);
    // A code named twice is kept once; a file naming none gives an empty set, not nullopt.
    for (const auto &command : read.Commands)
        facts.codes.insert(command.Code);
    facts.checksum = read.Checksum.value_or(protocol::kDefaultChecksum);
    for (const auto &p : read.Problems)
        facts.problems.push_back(path + ":" + std::to_string(p.Line) + ": " + p.Text);
    return facts;
}

std::optional<std::set<std::uint8_t>> CommandCodesOf(const std::string &path, std::string &error)
{
    auto facts = DefinitionFactsOf(path, error);
    if (!facts)
        return std::nullopt;
    return std::move(facts->codes);
}

} // namespace sim
