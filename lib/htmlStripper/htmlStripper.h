#pragma once
// One-pass HTML scanner. Text is copied byte for byte (entities included);
// each tag is either copied, with the attributes the subclass allows, or
// removed, possibly together with its content. No document tree is built,
// but what is kept is balanced: every element written open is closed by the
// end of the fragment, and a closing tag of nothing open is dropped.

#include <string>
#include <string_view>
#include <utility>

namespace htmlStripper {

using Attribute = std::pair<std::string_view, std::string_view>;  // name, raw value (quotes kept)
using Marker = std::pair<std::string_view, std::string_view>;     // prefix, suffix

class HtmlStripper {
public:
    HtmlStripper() = default;
    virtual ~HtmlStripper() = default;

    // The stripper is only read here, so one object may serve several
    // threads at once.
    std::string stripHtml(std::string_view html) const;

    void setCollapseWhitespace(bool on) { collapseWhitespace = on; }
    void setDropComments(bool on) { dropComments = on; }

    virtual bool isAllowedTag(std::string_view tagName, Marker* marker) const = 0;
    virtual bool isAllowedAttribute(std::string_view tagName, const Attribute& attribute) const = 0;
    virtual bool stripsDisallowedContent() const = 0;

protected:
    bool collapseWhitespace = false;
    bool dropComments = false;
    bool rawSections = true;
};

// Lets no tag through: the text of the markup, script and style text included.
class PlainTextHtmlStripper : public HtmlStripper {
public:
    bool isAllowedTag(std::string_view, Marker*) const override { return false; }
    bool isAllowedAttribute(std::string_view, const Attribute&) const override { return false; }
    bool stripsDisallowedContent() const override { return false; }
};

// True when the value, once entities are decoded and white space and control
// characters removed anywhere in it, starts with or contains a script URL
// ("javascript:", "vbscript:"), or is a data: URL on img or a, or a mailto:
// URL on img.
bool isUnsafeAttributeValue(std::string_view value, std::string_view tagName);

// For attributes that hold URLs (href, src, ...): true when the value is a
// relative reference or uses http, https or mailto (mailto not on img),
// judged after the same normalisation.
bool isAllowedUrlValue(std::string_view value, std::string_view tagName);
// The same test for every URL of a srcset-style list ("url descriptors, …").
bool isAllowedUrlListValue(std::string_view value, std::string_view tagName);
bool isUrlListAttribute(std::string_view name);

// Whether an attribute of this name may ever be written back: names made of
// letters, digits and "_:.-" only, and no event handler ("on..."), srcdoc or
// formaction, whatever the allowed sets say.
bool isWritableAttributeName(std::string_view name);

// Removes every "<![CDATA[ ... ]]>" block, then every "<!-- ... -->" block.
void removeCommentsAndCData(std::string& text);

// The plain text stripper as the tools layer's hook (tools::htmlToText).
std::string stripToPlainText(std::string_view html);

}  // namespace htmlStripper
