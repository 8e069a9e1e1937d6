#pragma once
// The stripper that turns feed HTML into safe HTML for the program's pages:
// only the tags and attributes of its allowed sets survive, the content of
// removed elements goes where their traits say so, and attribute values are
// written back quoted and escaped after their URL and script checks.

#include <memory>
#include <string>
#include <string_view>

#include "htmlStripper/htmlStripper.h"
#include "htmlStripper/noCaseSet.h"
#include "htmlStripper/tagTraits.h"
#include "misc/stringHelpers.h"

namespace htmlStripper {

class SmartHtmlStripper : public HtmlStripper {
public:
    SmartHtmlStripper();

    void applyAdjustmentCommands(const std::string& commands, bool includeEmbeddedMultimedia, bool includeSvg);

    void addAllowedTag(std::string_view tag);
    void addAllowedTag(const std::string& tag) { addAllowedTag(pool.intern(tag)); }
    std::size_t removeAllowedTag(std::string_view tag);
    void clearAllowedTags();
    void addAllowedTagParam(std::string_view tag, std::string_view attribute);
    void addAllowedTagParam(const std::string& tag, const std::string& attribute) {
        addAllowedTagParam(pool.intern(tag), pool.intern(attribute));
    }
    std::size_t removeAllowedTagParam(std::string_view tag, std::string_view attribute);
    void clearAllowedTagParams();
    void setStripDisallowedContent(bool on) { stripDisallowedContent = on; }

    const NameSet& getAllowedTags() const { return allowedTags; }
    const PairSet& getAllowedTagParams() const { return allowedTagParams; }

    bool isAllowedTag(std::string_view tagName, Marker* marker) const override;
    bool isAllowedAttribute(std::string_view tagName, const Attribute& attribute) const override;
    bool stripsDisallowedContent() const override { return stripDisallowedContent; }

private:
    void reindex();

    NameSet allowedTags;
    PairSet allowedTagParams;
    // Hashed copies of the two sets for the look-ups of every tag and
    // attribute; the ordered sets stay the reference.
    NoCaseSet tagLookup;
    NoCaseSet pairLookup;
    // The pairs with "*" for their attribute (tags that keep every
    // attribute) and for their tag (attributes every tag keeps), by their
    // other name: one name to hash instead of two.
    NoCaseSet everyAttributeTags;
    NoCaseSet everyTagAttributes;
    misc::StringPool pool;
    bool stripDisallowedContent = true;
};

// The stripper of these settings ("*:style" allowed too when styles is
// set), built once for the whole process and shared by every thread that
// strips with them: a stripper is only read while it strips, and building
// its rule tables costs more than stripping a page's values. A change of
// the custom traits since one was built makes a new one.
std::shared_ptr<const SmartHtmlStripper> sharedSmartHtmlStripper(const std::string& commands, bool multimedia, bool svg,
                                                                 bool styles = false);

// Written where a tag was removed: prefix, the tag's name, suffix. Both empty
// (the default) writes nothing.
void setDisallowedTagMarker(const std::string& prefix, const std::string& suffix);

}  // namespace htmlStripper
