#pragma once
// Re-encodes a feed whose XML declaration names a character encoding the
// XML parser does not read itself into UTF-8, declaration included.

#include <cstddef>
#include <string>

namespace python {

// The first XML declaration on one line is searched, ignoring case, for
// its encoding name; the text between its quotes becomes "utf-8" and the
// whole buffer is decoded from that encoding (blanks around the name
// dropped). output receives the converted feed; it stays unchanged when
// there is no declaration or the name is blank. Throws PythonException
// for an encoding the system does not know or bytes not valid in it.
void changeFeedEncoding(std::string& output, const char* data, size_t length);

}  // namespace python
