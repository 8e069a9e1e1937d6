#include "channels/smartSubscribe.h"

#include "config/iniFileStore.h"
#include "config/store.h"
#include "misc/stringHelpers.h"
#include "tools/folderListing.h"
#include "tools/words.h"

#include <mutex>

namespace channels {

namespace {

std::mutex& rendererMutex() {
    static std::mutex mutex;
    return mutex;
}
SmartSubscribeUrlRenderer& rendererSlot() {
    static SmartSubscribeUrlRenderer renderer;
    return renderer;
}

std::string render(const std::string& urlTemplate, const ParameterValueMap& parameters) {
    SmartSubscribeUrlRenderer renderer;
    {
        std::lock_guard<std::mutex> guard(rendererMutex());
        renderer = rendererSlot();
    }
    return renderer ? renderer(urlTemplate, parameters) : renderSmartSubscribeTemplate(urlTemplate, parameters);
}

// The value of a "default=" argument (quoted or up to a blank), if any.
bool findDefaultArgument(std::string_view arguments, std::string& out) {
    const size_t at = arguments.find("default=");
    if (at == std::string_view::npos) return false;
    std::string_view rest = arguments.substr(at + 8);
    if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
        const char quote = rest.front();
        const size_t end = rest.find(quote, 1);
        out = std::string(rest.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    } else {
        const size_t end = rest.find_first_of(" \t");
        out = std::string(rest.substr(0, end));
    }
    return true;
}

}  // namespace

void setSmartSubscribeUrlRenderer(SmartSubscribeUrlRenderer renderer) {
    std::lock_guard<std::mutex> guard(rendererMutex());
    rendererSlot() = std::move(renderer);
}

std::string renderSmartSubscribeTemplate(const std::string& urlTemplate, const ParameterValueMap& parameters) {
    std::string out;
    size_t pos = 0;
    while (pos < urlTemplate.size()) {
        const size_t open = urlTemplate.find("{%", pos);
        if (open == std::string::npos) {
            out.append(urlTemplate, pos, std::string::npos);
            break;
        }
        out.append(urlTemplate, pos, open - pos);
        const size_t nameEnd = urlTemplate.find('%', open + 2);
        if (nameEnd == std::string::npos) break;  // the rest is an unfinished name
        const std::string name = urlTemplate.substr(open + 2, nameEnd - open - 2);
        size_t close = urlTemplate.find('}', nameEnd + 1);
        if (close == std::string::npos) close = urlTemplate.size();
        const std::string_view arguments = std::string_view(urlTemplate).substr(nameEnd + 1, close - nameEnd - 1);
        auto it = parameters.find(name);
        std::string fallback;
        if (it != parameters.end())
            out += it->second;
        else if (findDefaultArgument(arguments, fallback))
            out += fallback;
        pos = close + 1;
    }
    return out;
}

std::string canonicalizeUrlNoMeta(const std::string& text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    static constexpr std::string_view unsafe = "\"<>\\^`{|}";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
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
        config::ReadLockedStoreSection locked(store, sectionName);
        const config::StoreSection* section = locked.get();
        id_ = config::getStringOr(section, "ID", true, std::string());
        displayId_ = config::getStringOr(section, "DisplayId", false, std::string());
        displayName_ = config::getStringOr(section, "DisplayName", false, std::string());
        caption_ = config::getStringOr(section, "Caption", false, std::string());
        moreInfo_ = config::getStringOr(section, "MoreInfo", false, std::string());
        imageListId_ = config::getIntOr(section, "ImageListId", -1);
        urlTemplate_ = config::getStringOr(section, "UrlTemplate", false, std::string());
        urlParams_.clear();
        if (section != nullptr) section->getNumberedVals("UrlParam-", urlParams_);
    }
    loadParameterDefinitions(store, parameterDefinitions_, sectionName + "/ParamDef-");
}

net::Url SmartSubscribeInfo::buildUrl(const std::map<std::string, std::string>& parameters) const {
    ParameterValueMap given(parameters.begin(), parameters.end());
    ParameterValueMap values;
    for (const ParameterDefinition& definition : parameterDefinitions_) {
        auto it = given.find(definition.getName());
        if (it == given.end()) continue;
        std::string value = it->second;
        std::vector<std::string> words;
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
        if (!value.empty()) value = canonicalizeUrlNoMeta(value);
        values[definition.getName()] = std::move(value);
    }

    std::string url = render(urlTemplate_, values);
    const bool hadQuery = url.find('?') != std::string::npos;
    bool first = true;
    const ParameterValueMap none;
    for (const std::string& param : urlParams_) {
        const std::string filled = render(param, values);
        const std::string empty = render(param, none);
        if (misc::compareNoCaseStr(filled, empty) == 0) continue;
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

void SmartSubscribeTable::load(const tools::DirPath& folder, config::Store* downloadedDefinitions) {
    CThreadSafetyExLock guard(&lock_);
    list_.clear();
    loaded_ = false;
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

bool SmartSubscribeTable::isLoaded() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return loaded_;
}

}  // namespace channels
