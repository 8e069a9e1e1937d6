#pragma once
// The plain text of an HTML fragment. Tag removal is done by a replaceable
// stripper: the content-processing layer installs its own at start-up; until
// then a small built-in one removes every tag, comment and script or style
// block. Entity decoding always happens here, after stripping, so that an
// escaped "&lt;b&gt;" survives as the text "<b>".

#include <string>
#include <string_view>

namespace tools {

using HtmlStripperFunction = std::string (*)(std::string_view html);

// Installs the stripper used by htmlToText; null restores the built-in one.
// Set once at start-up, before other threads convert text.
void setHtmlStripper(HtmlStripperFunction stripper);
HtmlStripperFunction htmlStripper();

// The built-in stripper: every tag, comment, declaration and processing
// instruction is removed, and so is the content of script and style
// elements. A '<' that cannot start a tag ("a < b") stays text; an
// unterminated tag or comment swallows the rest of the text.
std::string stripAllTags(std::string_view html);

// Strips the tags, then decodes the character references, keeping bare
// ampersands.
std::string htmlToText(const std::string& html);

}  // namespace tools
