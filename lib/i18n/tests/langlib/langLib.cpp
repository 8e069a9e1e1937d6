// A French language library for the tests: exports get_lang_id and its
// string table.

#include "i18n/langLibrary.h"

namespace {

const i18n_string_entry entries[] = {
    {11642, "[*:11716:1>11717:*]"},
    {11716, "FR: %1 secondes"},
    {11717, "FR: 1 seconde"},
    {20001, "FR library text"},
    {20002, "caf\xe9"},  // Windows-1252, as old tables were written
    {20003, ""},
    {20004, "[*:0:1>2:*]"},
};

}  // namespace

extern "C" const char* get_lang_id(void) { return "fra"; }

extern "C" const i18n_string_entry* get_string_table(int* count) {
    *count = static_cast<int>(sizeof entries / sizeof entries[0]);
    return entries;
}
