// A language pack for the tests, built once per case with its name,
// second name, version and language id entry chosen by definitions.

#include "i18n/langLibrary.h"

#ifndef PACK_NO_ID
extern "C" const char* get_lang_id(void) { return "pck"; }
#endif
#ifdef PACK_NAME
extern "C" const char* get_lang_name(void) { return PACK_NAME; }
#endif
#ifdef PACK_NAME2
extern "C" const char* get_lang_name2(void) { return PACK_NAME2; }
#endif
extern "C" const char* get_lang_version(void) { return PACK_VERSION; }
