#pragma once
// A display rule for feed items: when one part of an item (its title,
// description, author, another metadata value, or any of them) contains a
// text or matches a regular expression, lists show the item with the rule's
// colours and image. FeedItemFilters is an ordered list of rules, as the
// desktop settings of every channel hold one.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tools/path.h"

namespace archive {
class MetadataGroup;
class MetadataValue;
}  // namespace archive

namespace xpcre {
template <class Text>
class TCompiledRe;
}

namespace shared {

using FeedItemFilterRe = xpcre::TCompiledRe<std::string>;

class FeedItemFilter {
public:
    FeedItemFilter();
    // A copy has no compiled expression: it is made again on demand.
    FeedItemFilter(const FeedItemFilter& other);
    FeedItemFilter& operator=(const FeedItemFilter& other);
    virtual ~FeedItemFilter();

    const std::string& getSearchLocation() const { return searchLocation_; }
    bool getStripHtml() const { return stripHtml_; }
    const std::string& getSearchText() const { return searchText_; }
    bool getIsRegExp() const { return isRegExp_; }
    int32_t getForegroundColour() const { return foregroundColour_; }
    int32_t getBackgroundColour() const { return backgroundColour_; }
    const tools::FilePath& getImageFile() const { return imageFile_; }
    const FeedItemFilterRe* getCompiledRegExp() const { return compiledRe_.get(); }

    // The text is stored trimmed; the compiled expression is discarded.
    void setCriteria(const std::string& searchLocation, bool stripHtml, const std::string& searchText, bool isRegExp);
    void setDisplay(int32_t foregroundColour, int32_t backgroundColour, const tools::FilePath& imageFile);

    // Case-insensitive, '.' matching line ends too; none when the pattern
    // does not compile.
    static std::unique_ptr<FeedItemFilterRe> compileRegExp(const std::string& pattern);
    // Compiles the search text when this is a regular-expression rule and
    // none is held yet; false when it does not compile.
    bool ensureCompiled();

    std::string getDescription() const;
    static std::string searchFieldDisplayName(const std::string& code);
    static std::string searchFieldFromDisplayName(const std::string& text);

    // A regular-expression rule without a compiled expression matches
    // nothing (ensureCompiled makes one).
    bool matchesValue(const archive::MetadataValue& value) const;
    bool matchesGroup(const archive::MetadataGroup& group) const;

    void dump(std::ostream& log, const std::string& prefix) const;

private:
    bool matchesText(const std::string& text) const;

    std::string searchLocation_;
    bool stripHtml_ = true;
    std::string searchText_;
    bool isRegExp_ = false;
    int32_t foregroundColour_ = -1;
    int32_t backgroundColour_ = -1;
    tools::FilePath imageFile_;
    std::unique_ptr<FeedItemFilterRe> compiledRe_;
};

class FeedItemFilters : public std::vector<FeedItemFilter> {
public:
    FeedItemFilters() = default;
    FeedItemFilters(const FeedItemFilters&) = default;
    FeedItemFilters& operator=(const FeedItemFilters&) = default;
    virtual ~FeedItemFilters();

    void dump(std::ostream& log, const std::string& prefix) const;
};

}  // namespace shared
