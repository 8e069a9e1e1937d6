// A shared library of the system with a string table of its own (as a
// channel hook library has); it is no language library: no get_lang_id.

#include "i18n/langLibrary.h"

namespace {

const i18n_string_entry entries[] = {
    {11642, "[*:11716:1>11717:*]"}, {11716, "Hook: %1 seconds"}, {11717, "Hook: 1 second"},
    {20001, "Hook own text"},       {20005, "Hook only"},
};

}  // namespace

extern "C" const i18n_string_entry* get_string_table(int* count) {
    *count = static_cast<int>(sizeof entries / sizeof entries[0]);
    return entries;
}
