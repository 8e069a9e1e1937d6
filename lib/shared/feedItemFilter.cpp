#include "shared/feedItemFilter.h"

#include "archive/metadataNode.h"
#include "htmlStripper/htmlStripper.h"
#include "misc/stringHelpers.h"
#include "shared/istring.h"
#include "tools/textUtils.h"
#include "xpcre/compiledRe.h"

namespace shared {

namespace {

struct SearchField {
    const char* code;
    int32_t displayText;
};

constexpr SearchField kSearchFields[] = {
    {"_TitleDescription", 13831}, {"description", 13832}, {"name!", 13833}, {"author", 13834}, {"_Anywhere", 13835},
};

void writeColour(std::ostream& log, int32_t colour) {
    if (colour == -1)
        log << '-';
    else
        log << colour;
}

}  // namespace

FeedItemFilter::FeedItemFilter() = default;

FeedItemFilter::FeedItemFilter(const FeedItemFilter& other)
    : searchLocation_(other.searchLocation_),
      stripHtml_(other.stripHtml_),
      searchText_(other.searchText_),
      isRegExp_(other.isRegExp_),
      foregroundColour_(other.foregroundColour_),
      backgroundColour_(other.backgroundColour_),
      imageFile_(other.imageFile_) {}

FeedItemFilter& FeedItemFilter::operator=(const FeedItemFilter& other) {
    if (this == &other) return *this;
    searchLocation_ = other.searchLocation_;
    stripHtml_ = other.stripHtml_;
    searchText_ = other.searchText_;
    isRegExp_ = other.isRegExp_;
    foregroundColour_ = other.foregroundColour_;
    backgroundColour_ = other.backgroundColour_;
    imageFile_ = other.imageFile_;
    compiledRe_.reset();
    return *this;
}

FeedItemFilter::~FeedItemFilter() = default;

void FeedItemFilter::setCriteria(const std::string& searchLocation, bool stripHtml, const std::string& searchText,
                                 bool isRegExp) {
    searchLocation_ = searchLocation;
    stripHtml_ = stripHtml;
    searchText_ = searchText;
    misc::trim(searchText_);
    isRegExp_ = isRegExp;
    compiledRe_.reset();
}

void FeedItemFilter::setDisplay(int32_t foregroundColour, int32_t backgroundColour, const tools::FilePath& imageFile) {
    foregroundColour_ = foregroundColour;
    backgroundColour_ = backgroundColour;
    imageFile_ = imageFile;
}

std::unique_ptr<FeedItemFilterRe> FeedItemFilter::compileRegExp(const std::string& pattern) {
    try {
        return std::make_unique<FeedItemFilterRe>(pattern, xpcre::Caseless | xpcre::DotAll, true);
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool FeedItemFilter::ensureCompiled() {
    if (!isRegExp_ || compiledRe_) return true;
    compiledRe_ = compileRegExp(searchText_);
    return compiledRe_ != nullptr;
}

std::string FeedItemFilter::getDescription() const {
    const std::string quoted = tools::quoteString(searchText_);
    if (searchLocation_ == "_Anywhere") return internal::istring(isRegExp_ ? 13838 : 13839).format(quoted);
    return internal::istring(isRegExp_ ? 13836 : 13837).format(searchFieldDisplayName(searchLocation_), quoted);
}

std::string FeedItemFilter::searchFieldDisplayName(const std::string& code) {
    for (const SearchField& field : kSearchFields)
        if (misc::compareNoCaseStr(code, field.code) == 0) return internal::istring(field.displayText);
    return code;
}

std::string FeedItemFilter::searchFieldFromDisplayName(const std::string& text) {
    for (const SearchField& field : kSearchFields)
        if (misc::compareNoCaseStr(text, internal::istring(field.displayText)) == 0) return field.code;
    return text;
}

bool FeedItemFilter::matchesText(const std::string& text) const {
    if (isRegExp_) {
        if (!compiledRe_) return false;
        try {
            return compiledRe_->match(text);
        } catch (const std::exception&) {
            return false;
        }
    }
    const char* needles[] = {searchText_.c_str(), nullptr};
    return misc::findAnyNoCase(text.data(), static_cast<std::ptrdiff_t>(text.size()), needles) != nullptr;
}

bool FeedItemFilter::matchesValue(const archive::MetadataValue& value) const {
    const std::string& text = value.getValue().text();
    if (!stripHtml_) return matchesText(text);
    return matchesText(htmlStripper::PlainTextHtmlStripper().stripHtml(text));
}

bool FeedItemFilter::matchesGroup(const archive::MetadataGroup& group) const {
    for (const archive::MetadataNode* node : group.children()) {
        if (const archive::MetadataGroup* child = node->asGroup()) {
            if (matchesGroup(*child)) return true;
        } else if (const archive::MetadataValue* value = node->asValue()) {
            if (matchesValue(*value)) return true;
        }
    }
    return false;
}

void FeedItemFilter::dump(std::ostream& log, const std::string& prefix) const {
    log << prefix << "FEED ITEM FILTER: " << searchText_ << " (isRegExp=" << (isRegExp_ ? 1 : 0) << " ; "
        << searchLocation_ << ")\n";
    log << prefix << "- ITEM COLOURS: ";
    writeColour(log, foregroundColour_);
    log << " / ";
    writeColour(log, backgroundColour_);
    log << '\n' << prefix << "- ITEM IMAGE:   {" << imageFile_.str() << "}\n";
}

FeedItemFilters::~FeedItemFilters() = default;

void FeedItemFilters::dump(std::ostream& log, const std::string& prefix) const {
    for (const FeedItemFilter& filter : *this) filter.dump(log, prefix);
}

}  // namespace shared
