#pragma once
// The fuzz targets' one assertion: a failed check names its line and ends
// the run as a crash, which libFuzzer keeps as the input that caused it.

#include <cstdio>
#include <cstdlib>

namespace fuzzcheck {

inline void CheckAt(bool ok, int line)
{
    if (!ok) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

} // namespace fuzzcheck

#define Check(ok) ::fuzzcheck::CheckAt((ok), __LINE__)
