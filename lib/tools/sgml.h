#pragma once
// SGML/HTML character entities: the process-wide entity table (built-in
// entities plus those configured in section "SGML Entities") and the two
// text operations built on it.
//
// Entities map a case-sensitive name of ASCII letters and digits to one
// Unicode code point. Numeric references decode to full code points (feeds
// carry emoji and other characters above U+FFFF); a reference to 0, to a
// surrogate or beyond U+10FFFF decodes to U+FFFD, so decoded text is always
// valid UTF-8 without NULs.
//
// Encoding with encodeQuotes false leaves '"', '\'' and '>' as they are:
// text placed inside an attribute value must be encoded with encodeQuotes.

#include "misc/threadSafety.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace config {
class Store;
}

namespace sgml {

// Markup characters ('&', '<', and with encodeQuotes '"', '\'', '>') become
// entity references. encodeAll also writes named entities for control and
// non-ASCII characters (and, together with encodeQuotes, for printable ASCII
// characters that have one, such as '~'). Other non-ASCII characters up to
// U+FFFF become "&#x...;", characters above stay in UTF-8, control
// characters other than white space become "&#N;", and bytes that are not
// valid UTF-8 become "&#xfffd;".
std::string encodeEntities(std::string_view text, bool encodeAll, bool encodeQuotes);
// Whether encodeEntities gives the text back as it is (no byte of it is
// one that form encodes), so that a caller may write the text itself.
bool encodesToItself(std::string_view text, bool encodeAll, bool encodeQuotes);

// Replaces entity and numeric character references by their characters, in
// one pass. An '&' at the end of the text or before white space is kept only
// with keepBareAmpersands; any other '&' that starts no reference is kept.
std::string decodeEntities(std::string_view text, bool keepBareAmpersands);

// Decodes the reference that starts at text (the text after an '&'). On
// success gives the code point and the number of bytes used, including a
// ';' right after the reference (the ';' is optional).
bool decodeEntity(std::string_view text, char32_t& codePoint, std::size_t& length);

enum class EntitySet { builtIn, overrides };

// Adds or redefines an entity; the entity added last for a character is the
// one the encoder writes. False (and nothing added) for an empty name, a
// name that is not all ASCII letters and digits, or a code point that is 0,
// a surrogate or beyond U+10FFFF.
bool addEntity(std::string_view name, char32_t codePoint, EntitySet set = EntitySet::overrides);

// Adds one configured definition to the overrides: a value whose leading
// decimal number is 1 or more gives the code point by number; any other
// value must be exactly one character, which is taken itself (so "0" is the
// digit zero). A value that defines no single character, or an invalid
// name, is skipped with a line in the message log; the result is false then.
bool addEntityDefinition(std::string_view name, std::string_view value);

// The lock of the entity table. Lookups take its shared side for the span
// of one encode or decode call; additions take its exclusive side, which
// its holder may take again.
CThreadSafetyEx& entityTableLock();

// Reads section "SGML Entities" of the store into the overrides. Earlier
// overrides stay; a later call adds and redefines but removes nothing.
// Defined in the config module.
void loadEntityDefinitions(config::Store& store);

}  // namespace sgml
