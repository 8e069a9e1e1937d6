#pragma once
// The C entry points of a language library: a shared library named
// "<module>.<language id>.so" that carries the texts of one language.
//
//   extern "C" const char* get_lang_id(void);           // must be exported
//   extern "C" const i18n_string_entry* get_string_table(int* count);
//   extern "C" const char* get_lang_name(void);         // optional
//   extern "C" const char* get_lang_name2(void);        // optional
//
// get_string_table returns the library's entries (in any order) and puts
// their number into count; texts are UTF-8 (a text that is not is read as
// Windows-1252). Indexed entries are control strings "[*:d:k>t:...:*]"
// whose targets the library also carries. A shared library of the system
// that calls i18n::setResourceModule may export get_string_table too; it
// is its own string table then.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct i18n_string_entry {
    int32_t id;
    const char* text;
} i18n_string_entry;

typedef const char* (*i18n_get_lang_id_fn)(void);
typedef const i18n_string_entry* (*i18n_get_string_table_fn)(int* count);

#ifdef __cplusplus
}
#endif

#define I18N_GET_LANG_ID "get_lang_id"
#define I18N_GET_STRING_TABLE "get_string_table"
