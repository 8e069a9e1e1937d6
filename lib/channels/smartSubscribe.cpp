/*
 * Reads definitions with URL templates from configuration stores into a shared table, and builds
 * addresses by filling those templates with parameter values. SmartSubscribeTable::load() rebuilds
 * the table under an exclusive lock, first from the downloaded store and then from the "*.ss"
 * files of a folder; lookups take the lock shared. A definition found there makes its address in
 * buildUrl(), which encodes the given values, renders the main template and appends the query
 * parameters that the values change.
 */
#include "channels/smartSubscribe.h"

#include "config/iniFileStore.h"
#include "config/store.h"
#include "misc/stringHelpers.h"
#include "templateProcessor/templateProcessor.h"
#include "tools/folderListing.h"
#include "tools/words.h"

#include <sstream>

namespace channels {

namespace {

// Renders URL templates. Definitions come from downloaded files, and the
// address they make is fetched from the network: a template may not read
// local files into it, so includes are refused (they write the refusal
// text instead). Parameters without a value write nothing, or their
// default= text, so that an empty value and a missing one look the same.
class UrlTemplateProcessor : public templateProcessor::TemplateProcessor {
public:
    // The flag goes with the rule above: a token without a value leaves no trace in the address.
    UrlTemplateProcessor() : TemplateProcessor(templateProcessor::flagSilentUnknownTokens) {}
    bool isIncludeAllowed(const std::string&) const override { return false; }

    std::string render(const std::string& text) {
        std::ostringstream out;
        run(text, nullptr, out);
        return out.str();
    }
};

}  // namespace

// Escapes control characters, spaces, bytes from 0x7F up and the listed characters: a space
// becomes "%20", and the UTF-8 bytes C3 A9 become "%C3%A9". Characters such as "%", "&" and "+"
// pass unchanged, so escapes already in the text are not encoded twice.
std::string canonicalizeUrlNoMeta(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    static constexpr std::string_view unsafe = "\"<>\\^`{|}";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and would give a wrong index into
        // hex.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7F || unsafe.find(ch) != std::string_view::npos) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

void SmartSubscribeInfo::load(config::Store& store, const std::string& sectionName) {
    {
        // The section's read lock ends with this block, before the parameter definitions are read
        // from the store.
        config::ReadLockedStoreSection locked(store, sectionName);
        const config::StoreSection* section = locked.get();
        id_ = config::getStringOr(section, "ID", true, std::string());
        displayId_ = config::getStringOr(section, "DisplayId", false, std::string());
        displayName_ = config::getStringOr(section, "DisplayName", false, std::string());
        caption_ = config::getStringOr(section, "Caption", false, std::string());
        moreInfo_ = config::getStringOr(section, "MoreInfo", false, std::string());
        imageListId_ = config::getIntOr(section, "ImageListId", -1);
        urlTemplate_ = config::getStringOr(section, "UrlTemplate", false, std::string());
        // Cleared outside the null check, so a missing section leaves no parameters from an
        // earlier load.
        urlParams_.clear();
        if (section != nullptr) section->getNumberedVals("UrlParam-", urlParams_);
    }
    loadParameterDefinitions(store, parameterDefinitions_, sectionName + "/ParamDef-");
}

// Goes by the parameters the definition declares: a given value whose name is not declared is
// ignored, and a declared one that is not given stays unset.
net::Url SmartSubscribeInfo::buildUrl(const std::map<std::string, std::string>& parameters) const {
    ParameterValueMap given(parameters.begin(), parameters.end());
    UrlTemplateProcessor withValues;
    for (const ParameterDefinition& definition : parameterDefinitions_) {
        auto it = given.find(definition.getName());
        if (it == given.end()) continue;
        std::string value = it->second;
        std::vector<std::string> words;
        // The extra info is a list of words that may change how spaces are written. With
        // "SpaceToPlus" the value "a b" becomes "a+b", without it "a%20b". If both words are
        // present, the first leaves no spaces for the second.
        tools::splitWords(words, definition.getExtraInfo(), " \t,;");
        for (const std::string& word : words) {
            char replacement = 0;
            if (misc::compareNoCaseStr(word, "SpaceToPlus") == 0)
                replacement = '+';
            else if (misc::compareNoCaseStr(word, "SpaceToComma") == 0)
                replacement = ',';
            if (replacement != 0)
                for (char& c : value)
                    if (c == ' ') c = replacement;
        }
        // Encoding comes after the replacement; the other way round, the spaces would already be
        // "%20" and no longer be found.
        if (!value.empty()) value = canonicalizeUrlNoMeta(value);
        withValues.setParameter(definition.getName(), tools::TextVal(std::move(value), tools::textValText));
    }

    std::string url = withValues.render(urlTemplate_);
    const bool hadQuery = url.find('?') != std::string::npos;
    bool first = true;
    // Has no parameters set, so it shows what a query parameter looks like without any given
    // values.
    UrlTemplateProcessor withoutValues;
    for (const std::string& param : urlParams_) {
        const std::string filled = withValues.render(param);
        // A parameter that renders the same with and without the values adds nothing and is left
        // out. If Lang is not given, "lang={%Lang%}" renders as "lang=" both times and is dropped.
        if (misc::compareNoCaseStr(filled, withoutValues.render(param)) == 0) continue;
        // The first parameter added opens the query with "?", unless the rendered template already
        // holds one; the others follow with "&".
        url += (first && !hadQuery) ? '?' : '&';
        url += filled;
        first = false;
    }
    misc::trim(url);
    return net::Url(url);
}

SmartSubscribeTable& SmartSubscribeTable::instance() {
    static SmartSubscribeTable table;
    return table;
}

// Appends to the list and takes no lock itself; load() calls it with the exclusive lock held.
// Sections without an "ID" are passed over.
void SmartSubscribeTable::loadFromStore(config::Store& store) {
    std::vector<std::string> names;
    store.getSectionNames(names, true);
    for (const std::string& name : names) {
        const std::string id = store.getString(name, "ID", std::string(), true);
        if (id.empty()) continue;
        auto info = std::make_unique<SmartSubscribeInfo>();
        info->load(store, name);
        list_.push_back(std::move(info));
    }
}

// Replaces the whole table. A null store or an empty folder just leaves out that source, and the
// table counts as loaded even if nothing was found.
void SmartSubscribeTable::load(const tools::DirPath& folder, config::Store* downloadedDefinitions) {
    CThreadSafetyExLock guard(&lock_);
    list_.clear();
    loaded_ = false;
    // The downloaded definitions go in first, and findById() returns the first match, so they win
    // over a file's definition with the same id.
    if (downloadedDefinitions != nullptr) loadFromStore(*downloadedDefinitions);
    if (!folder.isEmpty()) {
        tools::FileListing listing;
        tools::findFiles(folder, "*.ss", listing);
        for (const tools::FilePath& file : listing.files()) {
            config::IniFileStore store;
            try {
                store.load(file);
            } catch (const std::exception&) {
                continue;  // a file that cannot be opened adds nothing
            }
            loadFromStore(store);
        }
    }
    loaded_ = true;
}

// Compares ids without regard to case and returns null for an unknown one. The table keeps
// ownership of the result, which lives until the next load() clears the list.
const SmartSubscribeInfo* SmartSubscribeTable::findById(const std::string& id) const {
    CThreadSafetyExSharedLock guard(&lock_);
    for (const auto& info : list_)
        if (misc::compareNoCaseStr(info->getId(), id) == 0) return info.get();
    return nullptr;
}

size_t SmartSubscribeTable::getCount() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return list_.size();
}

// Tells a table that was loaded but is empty from one that was never loaded, which getCount()
// cannot.
bool SmartSubscribeTable::isLoaded() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return loaded_;
}

}  // namespace channels
