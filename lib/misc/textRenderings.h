#pragma once
// Values and binary data as text: upper-case hexadecimal, printable
// renderings with <XX> escapes, a text ruler, guarded strftime expansion,
// and recognition of UTF-16 text by its byte-order mark or NUL pattern.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <ostream>
#include <string>
#include <string_view>

namespace misc {

// ---------------------------------------------------------------------------
// Text of unknown encoding

// Returns the text as UTF-8: the bytes after a UTF-8 byte-order mark, the
// bytes unchanged, or holder filled with the conversion of UTF-16 input
// (recognised by FE FF / FF FE or by the NUL bytes of its first 16 bytes).
// bytes is never written to: it may be shared by several readers.
std::string_view textAsUtf8(std::string_view bytes, std::string& holder);

// Moves a leading EF BB BF, FE FF or FF FE from text into bom (left empty
// when there is none).
void stripByteOrderMark(std::string_view& text, std::string_view& bom);

// ---------------------------------------------------------------------------
// Upper-case hexadecimal, padded with '0' on the left to a minimum width;
// a longer value is never cut.

std::string toHex(int width, int32_t value);             // negative width: 8
std::string toHexUnsigned(int width, uint32_t value);    // negative width: 8
std::string toHexShort(int width, int16_t value);        // negative width: 4
// All digits of the pointer (16 on x86-64), then padding; negative width: 0.
std::string toHexPointer(int width, const void* value);
std::string toHexUpper(uint32_t value);  // at least 4 digits
std::string toHexByte(uint8_t value);    // 2 digits
std::string toHexLong(int32_t value);    // 8 digits

// ---------------------------------------------------------------------------
// Printable renderings: bytes 32-126 as themselves, every other byte as
// <XX> (a line feed is <0A>); 16-bit units as <XXXX>.

void writePrintable(std::ostream& out, const void* bytes, std::size_t length);
std::string printableString(const void* bytes, std::size_t length);
void writePrintableWide(std::ostream& out, const char16_t* units, std::size_t count);
std::string printableStringWide(const char16_t* units, std::size_t count);

// Written in place of a value that must not be shown, such as a password.
const char* unknownValueText();

// Writes text in rows of width characters, each after prefix (null: none)
// and ended by a line end. withRuler first writes two rows marking the
// 0-based columns: numbers at multiples of 10, then '|' at multiples of 10,
// '+' at other multiples of 5 and '-' elsewhere. A width below 1 writes
// nothing.
void dumpTextRuler(std::ostream& out, const char* prefix, const std::string& text, int width,
                   bool withRuler);

// ---------------------------------------------------------------------------
// strftime expansion

// Conversion letters that strftimeText passes on; any other letter after
// '%' is printed literally. Set once during start-up, before worker threads
// run.
extern std::string strftimeValidChars;
// Replaces the accepted letters; an empty value keeps the current ones.
void setStrftimeValidChars(const std::string& letters);

// Expands format for time into buffer. Returns false, with "???" in buffer,
// when the result is empty or does not fit; an empty format gives "" and
// true. The '#' flag (no leading zero, long date forms) is understood.
bool strftimeText(char (&buffer)[1024], const std::string& format, const struct tm& time);

}  // namespace misc
