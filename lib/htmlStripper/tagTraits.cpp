/*
 * Holds the built-in table of markup elements with their default treatment, and combines it with
 * text commands such as "+iframe" or "-img:src" that change the defaults at run time. The table is
 * indexed by name once, and the indexes are then read without a lock. Custom commands are parsed
 * into four sets behind one lock, and a new stripper copies the defaults with those sets applied.
 * The sets hold views, so each custom text is stored before it is parsed and is never freed. Every
 * change of the custom texts raises a generation number.
 */
#include "htmlStripper/tagTraits.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <map>

#include "misc/threadSafety.h"
#include "xlog/messageLog.h"

namespace htmlStripper {

namespace {

// One list of names separated by white space, shared by the SVG rows and by script, style and
// title. The compiler joins the pieces as they stand, so each line but the last must keep its
// closing space, or two names would merge into one.
#define SVG_ATTRIBUTES                                                                                         \
    "accent-height accumulate additive alignment-baseline alphabetic amplitude arabic-form ascent "          \
    "attributeName attributeType azimuth baseFrequency baseline-shift baseProfile bbox begin bias by "      \
    "calcMode cap-height class clip clipPathUnits clip-path clip-rule color color-interpolation "            \
    "color-interpolation-filters color-rendering crossorigin cursor cx cy d decelerate descent "            \
    "diffuseConstant direction display divisor dominant-baseline dur dx dy edgeMode elevation end "          \
    "exponent fill fill-opacity fill-rule filter filterUnits flood-color flood-opacity font-family "         \
    "font-size font-size-adjust font-stretch font-style font-variant font-weight format from fr fx fy g1 "   \
    "g2 glyph-name glyph-orientation-horizontal glyph-orientation-vertical glyphRef gradientTransform "      \
    "gradientUnits hanging height href hreflang horiz-adv-x horiz-origin-x id ideographic image-rendering " \
    "in in2 intercept k k1 k2 k3 k4 kernelMatrix kernelUnitLength keyPoints keySplines keyTimes lang "       \
    "lengthAdjust letter-spacing lighting-color limitingConeAngle local marker-end marker-mid "             \
    "marker-start markerHeight markerUnits markerWidth mask maskContentUnits maskUnits mathematical max "   \
    "media method min mode name numOctaves offset opacity operator order orient orientation origin "         \
    "overflow overline-position overline-thickness panose-1 paint-order path pathLength "                   \
    "patternContentUnits patternTransform patternUnits ping pointer-events points pointsAtX pointsAtY "     \
    "pointsAtZ preserveAlpha preserveAspectRatio primitiveUnits r radius referrerPolicy refX refY rel "     \
    "rendering-intent repeatCount repeatDur requiredExtensions requiredFeatures restart result rotate rx "  \
    "ry scale seed shape-rendering slope spacing specularConstant specularExponent speed spreadMethod "     \
    "startOffset stdDeviation stemh stemv stitchTiles stop-color stop-opacity strikethrough-position "      \
    "strikethrough-thickness string stroke stroke-dasharray stroke-dashoffset stroke-linecap "              \
    "stroke-linejoin stroke-miterlimit stroke-opacity stroke-width style surfaceScale systemLanguage "      \
    "tabindex tableValues target targetX targetY text-anchor text-decoration text-rendering textLength to " \
    "transform transform-origin type u1 u2 underline-position underline-thickness unicode unicode-bidi "    \
    "unicode-range units-per-em v-alphabetic v-hanging v-ideographic v-mathematical values vector-effect "  \
    "version vert-adv-y vert-origin-x vert-origin-y viewBox visibility width widths word-spacing "           \
    "writing-mode x x-height x1 x2 xChannelSelector xlink:actuate xlink:arcrole xlink:href xlink:role "     \
    "xlink:show xlink:title xlink:type xml:lang xml:space y y1 y2 yChannelSelector z zoomAndPan"

// True means the content goes with the tag. Only the presence of the attribute counts, not its
// value: an anchor with just href loses its text when the tag is removed, one with name and href
// keeps it.
bool stripAnchorContent(const NameSet& attributeNames) {
    // An anchor with a name is a jump target, and its text is real content.
    return attributeNames.find(std::string_view("name")) == attributeNames.end();
}

// Short forms that keep a table row readable; dumpTagTraits compares against them too.
constexpr StripContent N = StripContent::never;
constexpr StripContent A = StripContent::always;

// Fills in a row with no callback and with false in the last field. Rows that need either of
// these, such as a, script and style, are written out in braces instead.
#define T(name, strip, alt, allow, params) {name, strip, nullptr, alt, allow, params, false}
// SVG elements are off by default and lose their content when removed, but their attribute list is
// indexed all the same, so allowing the tag is enough to get its attributes.
#define SVG(name) T(name, A, nullptr, false, SVG_ATTRIBUTES)

// applet, base and form are not allowed by default: an applet runs code, a
// base element re-targets every relative link of the page, and a form in the
// program's own pages invites phishing.
const TagTraits table[] = {
    {"a", StripContent::custom, &stripAnchorContent, nullptr, true,
     "download href hreflang name referrerpolicy rel target type", false},
    T("abbr", A, nullptr, true, nullptr),
    T("acronym", A, nullptr, true, nullptr),
    T("address", A, nullptr, true, nullptr),
    T("applet", A, nullptr, false, "code codebase width height archive object name alt align hspace vspace"),
    T("area", N, nullptr, true, "shape coords href target nohref alt tabindex"),
    T("aside", N, nullptr, true, nullptr),
    T("b", A, nullptr, true, nullptr),
    T("base", N, nullptr, false, "href target"),
    T("basefont", N, nullptr, true, "size color face"),
    T("bdo", N, nullptr, true, "dir"),
    T("big", A, nullptr, true, nullptr),
    T("blockquote", A, nullptr, true, "cite"),
    T("body", A, nullptr, true, "background bgcolor text link vlink alink"),
    T("br", N, nullptr, true, "clear"),
    T("button", A, nullptr, true, "name value type disabled accesskey tabindex"),
    T("caption", A, nullptr, true, "caption"),
    T("center", A, nullptr, true, nullptr),
    T("cite", A, nullptr, true, nullptr),
    T("code", A, nullptr, true, nullptr),
    T("col", N, nullptr, true, "span width align char charoff valign"),
    T("colgroup", A, nullptr, true, "span width align char charoff valign"),
    T("dd", A, nullptr, true, nullptr),
    T("del", A, nullptr, true, "cite datetime"),
    T("details", N, nullptr, true, nullptr),
    T("dfn", A, nullptr, true, nullptr),
    T("dir", A, nullptr, true, "compact"),
    T("div", A, nullptr, true, "align"),
    T("dl", A, nullptr, true, "compact"),
    T("dt", A, nullptr, true, nullptr),
    T("em", A, nullptr, true, nullptr),
    T("fieldset", A, nullptr, true, nullptr),
    T("figure", A, nullptr, true, nullptr),
    T("figcaption", A, nullptr, true, nullptr),
    T("font", A, nullptr, true, "size color face"),
    T("form", A, nullptr, false, "action method enctype accept-charset target"),
    T("frame", N, nullptr, false, "name src longdesc frameborder marginwidth marginheight noresize scrolling"),
    T("frameset", A, nullptr, false, "rows cols"),
    T("h1", A, nullptr, true, "align"),
    T("h2", A, nullptr, true, "align"),
    T("h3", A, nullptr, true, "align"),
    T("h4", A, nullptr, true, "align"),
    T("h5", A, nullptr, true, "align"),
    T("h6", A, nullptr, true, "align"),
    T("head", A, nullptr, true, "profile"),
    T("hr", N, nullptr, true, "align noshade size width"),
    T("html", N, nullptr, true, "version"),
    T("i", A, nullptr, true, nullptr),
    T("iframe", A, nullptr, false,
      "src name longdesc width height align frameborder marginwidth marginheight scrolling"),
    T("img", N, nullptr, true,
      "src lowsrc dynsrc alt longdesc width height usemap ismap align border hspace vspace name"),
    T("input", N, nullptr, true,
      "type name value checked size maxlength src alt usemap align disabled readonly accept accesskey "
      "tabindex"),
    T("ins", A, nullptr, true, "cite datetime"),
    T("isindex", N, nullptr, true, "prompt"),
    T("kbd", A, nullptr, true, nullptr),
    T("label", A, nullptr, true, "for accesskey"),
    T("legend", A, nullptr, true, "accesskey align"),
    T("li", A, "li /ul /ol /dir /menu", true, "type value"),
    T("link", N, nullptr, false, "rel rev href type target media hreflang charset"),
    T("map", A, nullptr, true, "name"),
    T("mark", N, nullptr, true, nullptr),
    T("menu", A, nullptr, true, "compact"),
    T("meta", N, nullptr, false, "name http-equiv content scheme"),
    T("meter", N, nullptr, true, "form low high min max optimum value"),
    T("noframes", A, nullptr, true, nullptr),
    T("noscript", A, nullptr, true, nullptr),
    T("object", A, nullptr, false,
      "data classid archive codebase width height name usemap type codetype standby tabindex declare align "
      "border hspace vspace"),
    T("ol", A, nullptr, true, "type start compact"),
    T("optgroup", A, nullptr, true, "label disabled"),
    T("option", A, nullptr, true, "value selected disabled label"),
    T("p", N, nullptr, true, "align"),
    T("param", N, nullptr, true, "name value valuetype type"),
    T("picture", A, nullptr, true, nullptr),
    T("pre", A, nullptr, true, "width"),
    T("q", A, nullptr, true, "cite"),
    T("s", A, nullptr, true, nullptr),
    T("samp", A, nullptr, true, nullptr),
    {"script", A, nullptr, nullptr, false, "type language src charset defer " SVG_ATTRIBUTES, true},
    T("section", N, nullptr, true, nullptr),
    T("select", A, nullptr, true, "name multiple size disabled tabindex"),
    T("small", A, nullptr, true, nullptr),
    T("source", A, nullptr, true, "type src srcset sizes media height width"),
    T("span", A, nullptr, true, nullptr),
    T("strike", A, nullptr, true, nullptr),
    T("strong", A, nullptr, true, nullptr),
    {"style", A, nullptr, nullptr, false, "type media " SVG_ATTRIBUTES, true},
    T("sub", A, nullptr, true, nullptr),
    T("summary", N, nullptr, true, nullptr),
    T("sup", A, nullptr, true, nullptr),
    T("table", A, nullptr, true,
      "summary width border frame rules cellspacing cellpadding align bgcolor background"),
    T("tbody", A, nullptr, true, "align char charoff valign"),
    T("td", A, "td tr /tr /table", true,
      "rowspan colspan headers abbr scope axis align char charoff valign width height nowrap bgcolor "
      "background"),
    T("textarea", A, nullptr, true, "name rows cols disabled readonly accesskey tabindex"),
    T("tfoot", A, nullptr, true, "align char charoff valign"),
    T("th", A, "th tr /tr", true,
      "rowspan colspan headers abbr scope axis align char charoff valign width height nowrap bgcolor"),
    T("thead", A, nullptr, true, "align char charoff valign"),
    T("time", N, nullptr, true, "datetime"),
    T("title", A, nullptr, true, SVG_ATTRIBUTES),
    T("tr", A, "tr /table tbody /tbody thead /thead tfoot /tfoot", true, "align char charoff valign bgcolor"),
    T("tt", A, nullptr, true, nullptr),
    T("u", A, nullptr, true, nullptr),
    T("ul", A, nullptr, true, "type compact"),
    T("var", A, nullptr, true, nullptr),
    SVG("animate"), SVG("animateMotion"), SVG("animateTransform"), SVG("circle"), SVG("clipPath"),
    SVG("defs"), SVG("desc"), SVG("ellipse"), SVG("feBlend"), SVG("feColorMatrix"),
    SVG("feComponentTransfer"), SVG("feComposite"), SVG("feConvolveMatrix"), SVG("feDiffuseLighting"),
    SVG("feDisplacementMap"), SVG("feDistantLight"), SVG("feDropShadow"), SVG("feFlood"), SVG("feFuncA"),
    SVG("feFuncB"), SVG("feFuncG"), SVG("feFuncR"), SVG("feGaussianBlur"), SVG("feImage"), SVG("feMerge"),
    SVG("feMergeNode"), SVG("feMorphology"), SVG("feOffset"), SVG("fePointLight"),
    SVG("feSpecularLighting"), SVG("feSpotLight"), SVG("feTile"), SVG("feTurbulence"), SVG("filter"),
    SVG("foreignObject"), SVG("g"), SVG("image"), SVG("line"), SVG("linearGradient"), SVG("marker"),
    SVG("mask"), SVG("metadata"), SVG("mpath"), SVG("path"), SVG("pattern"), SVG("polygon"),
    SVG("polyline"), SVG("radialGradient"), SVG("rect"), SVG("set"), SVG("stop"), SVG("svg"),
    SVG("switch"), SVG("symbol"), SVG("text"), SVG("textPath"), SVG("tspan"), SVG("use"), SVG("view"),
    T("bgsound", N, nullptr, true, "src loop"),
    T("embed", N, nullptr, false, "*"),
    T("noembed", A, nullptr, true, nullptr),
    T("wbr", N, nullptr, true, nullptr),
    T("nobr", N, nullptr, true, nullptr),
    T("o:p", N, nullptr, true, nullptr),
    {"", N, nullptr, nullptr, false, nullptr, false},
};

#undef T
#undef SVG

// The last row, with the empty name, is an end mark and is not counted, so loops up to this number
// never index an empty tag name.
constexpr std::size_t tableCount = sizeof(table) / sizeof(table[0]) - 1;

// Added to the attributes of every table row by the Indexes constructor, so the rows need not
// repeat them.
const char* const globalAttributes[] = {"id", "class", "title", "lang", "dir"};

// These elements change attributes of other elements while the page is displayed, after the values
// in the markup have been checked. defaultSvgCommands uses this test to leave them out; they can
// still be allowed by an explicit command.
bool isAnimationElement(std::string_view name) {
    for (const char* n : {"animate", "animateMotion", "animateTransform", "set"})
        if (equalsNoCase(name, n)) return true;
    return false;
}

// Calls sink for each word between white space. The words are views into text, so a sink that
// stores them needs a text that outlives its store; the table's literals do.
template <class Sink>
void forEachWord(const char* text, Sink sink) {
    // Rows without a list pass null, which counts as no words.
    if (!text) return;
    std::string_view rest(text);
    while (!rest.empty()) {
        std::size_t start = 0;
        while (start < rest.size() && misc::isSpaceChar(rest[start])) ++start;
        std::size_t end = start;
        while (end < rest.size() && !misc::isSpaceChar(rest[end])) ++end;
        // Trailing white space leaves start and end equal at the end of the text, and no empty
        // word is passed on.
        if (end > start) sink(rest.substr(start, end - start));
        // Since rest is not empty, end is at least 1 here, so each round shortens the text and the
        // loop ends. For " a b" the first round has start 1 and end 2 and leaves " b".
        rest.remove_prefix(end);
    }
}

using TraitsMap = std::map<std::string_view, const TagTraits*, misc::LessNoCase>;
using SetMap = std::map<std::string_view, NameSet, misc::LessNoCase>;

// Everything derived from the table, built in one pass and not changed afterwards. That is why the
// look-up functions can hand out pointers and references into it without a lock.
struct Indexes {
    TraitsMap traitsByName;
    SetMap altClosingTags;
    SetMap defaultParams;
    NameSet allowedTags;
    PairSet allowedTagParams;

    Indexes() {
        for (std::size_t i = 0; i < tableCount; ++i) {
            const TagTraits& t = table[i];
            // The pointer leads into the static table, so it stays valid for the whole run.
            traitsByName.emplace(t.name, &t);
            // Only rows with a list get an entry, so a missing entry means that nothing but the
            // element's own closing tag ends it.
            if (t.altClosingTags) {
                NameSet& s = altClosingTags[t.name];
                forEachWord(t.altClosingTags, [&](std::string_view w) { s.insert(w); });
            }
            // Every row gets an entry, even one with a null list, because the global attributes
            // are added below. For br the set is clear plus the five global names.
            NameSet& params = defaultParams[t.name];
            forEachWord(t.defaultAllowedParams, [&](std::string_view w) { params.insert(w); });
            for (const char* g : globalAttributes) params.insert(g);
            // Only the tag depends on this flag. The attribute pairs are entered for every row, so
            // a later "+iframe" brings back src, width and the rest without naming them.
            if (t.allowByDefault) allowedTags.insert(t.name);
            // A "*" in a row is entered as it stands: embed yields the pair embed:*, which
            // SmartHtmlStripper reads as every attribute of that tag.
            for (std::string_view p : params) allowedTagParams.emplace(t.name, p);
        }
    }
};

// A local static is built on the first call, under the language's own guard, so code that runs
// during another file's static initialisation also gets finished indexes.
const Indexes& indexes() {
    static const Indexes instance;
    return instance;
}

// Built during static initialisation, before any stripper runs.
[[maybe_unused]] const Indexes& indexesAtStart = indexes();

// The state behind the custom commands. The four sets hold views into texts, and the presets point
// at elements of it. A deque does not move its elements when one is added at the end, so both stay
// valid; a vector would move the strings and break them.
struct CustomTraits {
    CThreadSafetyEx lock;
    // Every text ever given is kept: strippers built from an older text keep
    // views into it.
    std::deque<std::string> texts;
    // The outcome of the latest setCustomTagTraits call only. A name can stand in an allow set and
    // a forbid set at once; the conflict is settled when the sets are applied.
    NameSet allowTags, forbidTags;
    PairSet allowParams, forbidParams;
    // The presets: changed only while the lock is held exclusively, so that
    // parsing them under that lock is safe.
    const std::string* embeddedMultimedia = nullptr;
    // Both presets are null until their setter has been called, and until then the matching
    // include flag has no effect.
    const std::string* svg = nullptr;
};

CustomTraits& custom() {
    static CustomTraits* instance = new CustomTraits;  // outlives every static stripper
    return *instance;
}

// Held by the setters. The destructor releases the lock on every way out, also when an allocation
// throws halfway through a change.
class ExclusiveLock {
public:
    explicit ExclusiveLock(CThreadSafetyEx& l) : l_(l) { l_.lockExclusive(); }
    ~ExclusiveLock() { l_.unlockExclusive(); }
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

private:
    CThreadSafetyEx& l_;
};

// Held by code that only reads the custom sets or the presets, so strippers can be built on
// several threads without waiting for each other.
class SharedLock {
public:
    explicit SharedLock(CThreadSafetyEx& l) : l_(l) { l_.lockShared(); }
    ~SharedLock() { l_.unlockShared(); }
    SharedLock(const SharedLock&) = delete;
    SharedLock& operator=(const SharedLock&) = delete;

private:
    CThreadSafetyEx& l_;
};

// Adds the commands to the four sets without clearing them, so several texts can be parsed into
// the same sets one after another. The sets keep views into commands, which must therefore outlive
// them. Words that are not valid commands are skipped without a message.
void parseInto(std::string_view commands, NameSet& allowTags, NameSet& forbidTags, PairSet& allowParams,
               PairSet& forbidParams) {
    std::size_t i = 0;
    while (i < commands.size()) {
        while (i < commands.size() && misc::isSpaceChar(commands[i])) ++i;
        std::size_t end = i;
        while (end < commands.size() && !misc::isSpaceChar(commands[end])) ++end;
        if (end > i) {
            std::string_view tag, attribute;
            bool allow = false;
            if (parseAdjustmentCommand(commands.substr(i, end - i), tag, attribute, allow)) {
                // An empty attribute means that the command names a whole tag: "+iframe" goes to
                // allowTags, while "-img:src" puts the pair img, src into forbidParams.
                if (attribute.empty())
                    (allow ? allowTags : forbidTags).insert(tag);
                else
                    (allow ? allowParams : forbidParams).emplace(tag, attribute);
            }
        }
        // At the end of the text end equals the size, which stops the loop even if only white
        // space was left.
        i = end;
    }
}

}  // namespace

// The look-up ignores ASCII case and gives null for a name that has no row. The empty name finds
// nothing either, as the end row is not indexed.
const TagTraits* findTagTraits(std::string_view name) {
    const auto& m = indexes().traitsByName;
    auto it = m.find(name);
    return it == m.end() ? nullptr : it->second;
}

// Null both for an unknown tag and for a known one without alternatives; of the table's rows only
// li, td, th and tr have any.
const NameSet* getAltClosingTags(std::string_view name) {
    const auto& m = indexes().altClosingTags;
    auto it = m.find(name);
    return it == m.end() ? nullptr : &it->second;
}

// Null only for a tag that has no row, since the global attributes keep every entry from being
// empty. Custom commands are not reflected here.
const NameSet* getDefaultAllowedParams(std::string_view name) {
    const auto& m = indexes().defaultParams;
    auto it = m.find(name);
    return it == m.end() ? nullptr : &it->second;
}

// The array does contain the end row with the empty name, one past the count given below, so a
// caller can stop at either.
const TagTraits* tagTraitsTable() { return table; }
std::size_t tagTraitsCount() { return tableCount; }

// The table's own defaults, before custom commands; the getInitial functions apply those on top.
const NameSet& defaultAllowedTags() { return indexes().allowedTags; }
const PairSet& defaultAllowedTagParams() { return indexes().allowedTagParams; }

// Tells whether a tag met inside a removed element ends the removal. The text may start with white
// space but must end with the name, with "/" in front for a closing tag. When td is being removed,
// "/td" ends it with consumed true, while "tr" or "/table" ends it with consumed false. When the
// result is false, consumed is left as it was.
bool closesSuppressedTag(std::string_view tagName, const TagTraits& suppressed, bool& consumed) {
    std::size_t start = 0;
    while (start < tagName.size() && misc::isSpaceChar(tagName[start])) ++start;
    std::string_view n = tagName.substr(start);
    // The size test comes first so that n[0] is not read from an empty name.
    if (n.size() >= 2 && n[0] == '/' && equalsNoCase(n.substr(1), suppressed.name)) {
        consumed = true;
        return true;
    }
    // This field is null for most rows, which saves them the map look-up.
    if (suppressed.altClosingTags) {
        const NameSet* alt = getAltClosingTags(suppressed.name);
        if (alt && alt->count(n)) {
            // The tag that ended the element is not its own closing tag but has a meaning of its
            // own, such as a new row after an unclosed cell, and this tells the caller so.
            consumed = false;
            return true;
        }
    }
    return false;
}

// Replaces out with the defaults plus the custom changes. The lock is held for the whole copy, so
// a setter cannot clear the sets halfway. The copied views stay valid after it is released,
// because the texts are kept.
void getInitialAllowedTags(NameSet& out) {
    CustomTraits& c = custom();
    SharedLock guard(c.lock);
    out = defaultAllowedTags();
    out.insert(c.allowTags.begin(), c.allowTags.end());
    // Erased after the insertion, so a forbidden tag stays out even if the same commands also
    // allow it.
    for (std::string_view t : c.forbidTags) out.erase(t);
}

// Works like getInitialAllowedTags, on pairs. Pairs are independent of the tag set: one may be
// present for a tag that is not allowed, and takes effect once that tag is.
void getInitialAllowedTagParams(PairSet& out) {
    CustomTraits& c = custom();
    SharedLock guard(c.lock);
    out = defaultAllowedTagParams();
    out.insert(c.allowParams.begin(), c.allowParams.end());
    for (const NamePair& p : c.forbidParams) out.erase(p);
}

namespace {
// Raised by each of the three setters. Being atomic, it can be read without the traits lock.
std::atomic<uint64_t> traitsGeneration{0};
}  // namespace

// Lets the owner of a stripper notice that the custom traits have changed since it was built. Read
// the number before building: read afterwards, it could already belong to a newer change than the
// sets that were copied.
uint64_t customTagTraitsGeneration() { return traitsGeneration.load(); }

// Replaces the previous custom commands instead of adding to them. Strippers that already exist
// hold their own copies of the sets and do not change.
void setCustomTagTraits(const std::string& commands, bool includeEmbeddedMultimedia, bool includeSvg) {
    CustomTraits& c = custom();
    ExclusiveLock guard(c.lock);
    // Raised while the lock is held but before the sets change. A thread that sees the new number
    // and then builds a stripper has to wait for the shared lock, and so gets the finished sets.
    ++traitsGeneration;
    c.allowTags.clear();
    c.forbidTags.clear();
    c.allowParams.clear();
    c.forbidParams.clear();
    // Stored before parsing, because the views must point into the kept copy and not into the
    // caller's string.
    c.texts.push_back(commands);
    parseInto(c.texts.back(), c.allowTags, c.forbidTags, c.allowParams, c.forbidParams);
    // The presets go into the same sets as the commands, so a "-iframe" among the commands still
    // beats a "+iframe" in the preset.
    if (includeEmbeddedMultimedia && c.embeddedMultimedia)
        parseInto(*c.embeddedMultimedia, c.allowTags, c.forbidTags, c.allowParams, c.forbidParams);
    if (includeSvg && c.svg) parseInto(*c.svg, c.allowTags, c.forbidTags, c.allowParams, c.forbidParams);
}

// The presets are kept like the command texts, and swapped under the traits
// lock, so that a stripper parsing them on another thread never sees a text
// being rewritten.
void setEmbeddedMultimediaCommands(const std::string& text) {
    CustomTraits& c = custom();
    ExclusiveLock guard(c.lock);
    // Raised although the custom sets are not parsed again here: they keep the old preset until
    // the next setCustomTagTraits, but parseAdjustmentCommands uses the new one at once.
    ++traitsGeneration;
    c.texts.push_back(text);
    c.embeddedMultimedia = &c.texts.back();
}

void setSvgCommands(const std::string& text) {
    CustomTraits& c = custom();
    ExclusiveLock guard(c.lock);
    ++traitsGeneration;
    c.texts.push_back(text);
    // The earlier text stays in the deque, since sets parsed from it may still hold views into it.
    c.svg = &c.texts.back();
}

// Tags alone are enough, because the attribute pairs of iframe and object are in the default set
// already.
std::string defaultEmbeddedMultimediaCommands() { return "+iframe +object"; }

// Builds one "+name" command for each SVG row except the animation elements, so the text starts
// "+circle +clipPath +defs". It depends on the row order: a row placed between animate and view
// joins the list.
std::string defaultSvgCommands() {
    // The SVG elements stand together in the table, from animate to view.
    std::string out;
    bool inSvg = false;
    for (std::size_t i = 0; i < tableCount; ++i) {
        const TagTraits& t = table[i];
        if (t.name == "animate") inSvg = true;
        if (inSvg && !isAnimationElement(t.name)) {
            // The space goes in front of every command but the first, so none is left at the end.
            if (!out.empty()) out += ' ';
            out += '+';
            out += t.name;
        }
        // Tested after the append, so that view itself is still included.
        if (t.name == "view") break;
    }
    return out;
}

// Parses a stripper's own commands, with the presets if wanted, into the caller's sets without
// clearing them. The caller must keep commands alive as long as the sets; the preset texts are
// kept here.
void parseAdjustmentCommands(std::string_view commands, bool includeEmbeddedMultimedia, bool includeSvg,
                             NameSet& allowTags, NameSet& forbidTags, PairSet& allowParams,
                             PairSet& forbidParams) {
    parseInto(commands, allowTags, forbidTags, allowParams, forbidParams);
    // The caller's text and sets need no lock, so it is taken only when a preset may be read.
    if (!includeEmbeddedMultimedia && !includeSvg) return;
    CustomTraits& c = custom();
    // Protects the preset pointers, which a setter may swap. The strings behind them are not
    // rewritten, so the parsed views remain good after the lock is released.
    SharedLock guard(c.lock);
    if (includeEmbeddedMultimedia && c.embeddedMultimedia)
        parseInto(*c.embeddedMultimedia, allowTags, forbidTags, allowParams, forbidParams);
    if (includeSvg && c.svg) parseInto(*c.svg, allowTags, forbidTags, allowParams, forbidParams);
}

// Splits one word: "+a:href" gives allow true, tag a, attribute href, and "-img" gives allow
// false, tag img and an empty attribute. Words without a sign, and "+:href", are refused. The
// outputs may have been written even when the result is false, so use them only after true.
bool parseAdjustmentCommand(std::string_view word, std::string_view& tag, std::string_view& attribute,
                            bool& allow) {
    if (word.empty() || (word[0] != '+' && word[0] != '-')) return false;
    allow = word[0] == '+';
    std::string_view rest = word.substr(1);
    // The first colon ends the tag, so the attribute may contain more of them: "+use:xlink:href"
    // gives use and xlink:href. Without a colon the position is npos and the whole rest is the
    // tag.
    std::size_t colon = rest.find(':');
    tag = misc::trimmedRef(rest.substr(0, colon));
    attribute = colon == std::string_view::npos ? std::string_view() : misc::trimmedRef(rest.substr(colon + 1));
    if (tag.empty()) return false;
    // "+a:" has to be refused here, because parseInto would take the empty attribute for a command
    // on the whole tag.
    if (colon != std::string_view::npos && attribute.empty()) return false;
    return true;
}

// The reverse of parsing: allowing b and forbidding img:src gives "+b -img:src". Parsing the
// result fills the same four sets, but the words come in set order, not in the order they were
// first written.
std::string adjustmentCommandsToString(const NameSet& allowTags, const NameSet& forbidTags,
                                       const PairSet& allowParams, const PairSet& forbidParams) {
    std::string out;
    for (std::string_view t : allowTags) out.append("+").append(t).append(" ");
    for (std::string_view t : forbidTags) out.append("-").append(t).append(" ");
    for (const NamePair& p : allowParams) out.append("+").append(p.first).append(":").append(p.second).append(" ");
    for (const NamePair& p : forbidParams) out.append("-").append(p.first).append(":").append(p.second).append(" ");
    // Each word is followed by a space, so the last one is dropped; the test keeps pop_back off an
    // empty string.
    if (!out.empty()) out.pop_back();
    return out;
}

// Lists the built-in defaults row by row, without custom commands. A null linePrefix counts as
// empty.
void dumpTagTraits(std::ostream& log, const char* linePrefix) {
    const char* prefix = linePrefix ? linePrefix : "";
    xlog::LogLineBuffer buffer(log);
    std::ostream& os = buffer.stream();
    for (std::size_t i = 0; i < tableCount; ++i) {
        const TagTraits& t = table[i];
        os << prefix << "TAG: " << t.name << '\n';
        os << prefix << "- Strip content:              "
           << (t.stripContent == A ? "yes" : t.stripContent == N ? "no" : "custom") << '\n';
        os << prefix << "- Alt. closing tags:        ";
        if (const NameSet* alt = getAltClosingTags(t.name))
            for (std::string_view a : *alt) os << ' ' << a;
        os << '\n';
        os << prefix << "- Allow tag by default:       " << (t.allowByDefault ? "yes" : "no") << '\n';
        // Taken from the index and not from the row's text, so the global attributes appear as
        // well.
        os << prefix << "- Default allowed tag params:";
        if (const NameSet* params = getDefaultAllowedParams(t.name))
            for (std::string_view p : *params) os << ' ' << p;
        os << '\n' << '\n';
    }
}

}  // namespace htmlStripper
