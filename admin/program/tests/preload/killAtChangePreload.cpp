// Preloaded into a built program by its tests (LD_PRELOAD): the process's
// changes to files through SQLite are counted, and the process dies just
// before the change that RIVNO_KILL_AT_CHANGE names (never for 0). A
// process that ends whole writes its count to the file that
// RIVNO_CHANGE_COUNT_FILE names, so that a test can spread its kills over
// a run's changes.

#include "xsqlite/tests/killAtChangeVfs.h"

#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void installCountingFileSystem() {
    const char* killAt = std::getenv("RIVNO_KILL_AT_CHANGE");
    if (!killAt) return;
    xsqlite_test::kill_at_change_internal::install(std::strtoll(killAt, nullptr, 10));
}

__attribute__((destructor)) void reportChanges() {
    const char* file = std::getenv("RIVNO_CHANGE_COUNT_FILE");
    if (!file || !std::getenv("RIVNO_KILL_AT_CHANGE")) return;
    if (std::FILE* out = std::fopen(file, "w")) {
        std::fprintf(out, "%lld\n", static_cast<long long>(xsqlite_test::kill_at_change_internal::state().changes));
        std::fclose(out);
    }
}

}  // namespace
