#pragma once
// Windows code pages and ISO-8859-15 for expat, which only knows UTF-8,
// UTF-16, ISO-8859-1 and US-ASCII itself. Tables come from iconv.

#include <expat.h>

namespace expat::internal {

int XMLCALL unknownEncodingHandler(void* user, const XML_Char* name, XML_Encoding* info);

}  // namespace expat::internal
