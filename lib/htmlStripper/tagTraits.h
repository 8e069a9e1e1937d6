#pragma once
// What the HTML strippers know about each HTML and SVG element: whether it is
// allowed in safe HTML, which attributes it may keep, whether its content goes
// with it when it is removed, and which tags end it implicitly. Also the small
// "+tag -tag +tag:attr -tag:attr" language of stripper adjustments.

#include <cstdint>
#include <iosfwd>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "misc/stringHelpers.h"

namespace htmlStripper {

// ASCII case-insensitive equality, as markup names compare.
inline bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

using NameSet = std::set<std::string_view, misc::LessNoCase>;

struct LessPairNoCase {
    bool operator()(const std::pair<std::string_view, std::string_view>& a,
                    const std::pair<std::string_view, std::string_view>& b) const {
        if (misc::lessNoCaseRef(a.first, b.first)) return true;
        if (misc::lessNoCaseRef(b.first, a.first)) return false;
        return misc::lessNoCaseRef(a.second, b.second);
    }
};
using NamePair = std::pair<std::string_view, std::string_view>;
using PairSet = std::set<NamePair, LessPairNoCase>;

enum class StripContent { never, always, custom };

struct TagTraits {
    std::string_view name;
    StripContent stripContent;
    // For StripContent::custom: answers whether the content is removed, given
    // the names of the tag's attributes.
    bool (*stripPredicate)(const NameSet& attributeNames);
    const char* altClosingTags;       // space separated, or null
    bool allowByDefault;
    const char* defaultAllowedParams;  // space separated, "*" = all, or null
    // Script and style hold text, not markup: while their content is being
    // removed only their own end tag ends it.
    bool isRawText = false;
};

const TagTraits* findTagTraits(std::string_view name);
const NameSet* getAltClosingTags(std::string_view name);
const NameSet* getDefaultAllowedParams(std::string_view name);

// The table in its own order (the dump follows it).
const TagTraits* tagTraitsTable();
std::size_t tagTraitsCount();

const NameSet& defaultAllowedTags();
const PairSet& defaultAllowedTagParams();

// While the content of the element of `suppressed` is being removed: whether
// the tag named `tagName` (as parsed, "/x" for a closing tag) ends the
// removal. consumed is true when the tag is the element's own closing tag,
// which is dropped with the content.
bool closesSuppressedTag(std::string_view tagName, const TagTraits& suppressed, bool& consumed);

void getInitialAllowedTags(NameSet& out);
void getInitialAllowedTagParams(PairSet& out);

// Replaces the process-wide custom traits. Every command text given here is
// kept until exit, because strippers built earlier hold views into it.
void setCustomTagTraits(const std::string& commands, bool includeEmbeddedMultimedia, bool includeSvg);
void setEmbeddedMultimediaCommands(const std::string& text);
void setSvgCommands(const std::string& text);
// Counts the changes of the custom traits and presets: a stripper built
// (and kept) under one count does not follow a change made since.
uint64_t customTagTraitsGeneration();

// The preset texts the feed engine uses when its settings name none. The SVG
// preset leaves out the animation elements: they can rewrite another
// element's attributes (a link's href) after the stripper has checked them.
std::string defaultEmbeddedMultimediaCommands();
std::string defaultSvgCommands();

// Parses the commands (and the presets asked for) into the four sets, which
// hold views into the texts: the texts must outlive the sets.
void parseAdjustmentCommands(std::string_view commands, bool includeEmbeddedMultimedia, bool includeSvg,
                             NameSet& allowTags, NameSet& forbidTags, PairSet& allowParams,
                             PairSet& forbidParams);
bool parseAdjustmentCommand(std::string_view word, std::string_view& tag, std::string_view& attribute,
                            bool& allow);
std::string adjustmentCommandsToString(const NameSet& allowTags, const NameSet& forbidTags,
                                       const PairSet& allowParams, const PairSet& forbidParams);

void dumpTagTraits(std::ostream& log, const char* linePrefix);

}  // namespace htmlStripper
