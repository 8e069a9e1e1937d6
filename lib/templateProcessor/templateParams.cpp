// Where parameter values come from: the processor's own parameters, the
// process-wide globals, the class's built-ins and the base built-ins.

#include <atomic>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <ostream>

#include "templateProcessor/templateProcessor.h"
#include "templateProcessor/valueFormats.h"
#include "tools/textUtils.h"

namespace templateProcessor {

CThreadSafetyEx globalParamsLock;
GlobalParamMap globalParams;
GlobalParamMap userDefinedGlobalParams;

namespace {

// Bumped under globalParamsLock exclusive each time either map may change.
// Lookups read a copy of the maps kept per thread and renewed when the
// count moves: a shared lock per token had every server thread queueing on
// the lock's own mutex, while the globals change a few times a session.
std::atomic<uint64_t> globalParamsVersion{0};

// Names equal without regard to case share their length and their first
// and last letters folded.
std::size_t nameBucket(std::string_view name) {
    if (name.empty()) return 0;
    const auto first = static_cast<unsigned char>(misc::asciiLower(name.front()));
    const auto last = static_cast<unsigned char>(misc::asciiLower(name.back()));
    return (name.size() * 31u + first * 7u + last) % 256;
}

struct GlobalParamsCopy {
    uint64_t version = UINT64_MAX;
    GlobalParamMap userDefined;
    GlobalParamMap global;
    // The buckets of the names in either map: a page asks for many names
    // that neither holds, and their bucket is empty.
    std::bitset<256> buckets;

    bool mayHold(std::string_view name) const { return buckets.test(nameBucket(name)); }
};

const GlobalParamsCopy& currentGlobalParams() {
    thread_local GlobalParamsCopy copy;
    if (copy.version != globalParamsVersion.load(std::memory_order_acquire)) {
        CThreadSafetyExSharedLock lock(&globalParamsLock);
        copy.userDefined = userDefinedGlobalParams;
        copy.global = globalParams;
        copy.version = globalParamsVersion.load(std::memory_order_relaxed);
        copy.buckets.reset();
        for (const GlobalParamMap* map : {&copy.userDefined, &copy.global})
            for (const auto& entry : *map) copy.buckets.set(nameBucket(entry.first));
    }
    return copy;
}

void globalParamsChanged() { globalParamsVersion.fetch_add(1, std::memory_order_release); }

// The entry's value, its run kept from answering again unless the entry is
// pure.
bool callBuiltin(const BuiltinParam& entry, TemplateProcessor& processor, const ParamArgs& args,
                 tools::TextVal& value) {
    if (!entry.handler) return false;
    if (!entry.pure) processor.noteVolatileValue();
    return entry.handler(processor, args, value);
}

// A table's name against a looked-up one: the C string is read only as far
// as it matches, instead of measured first (a page looks names up in
// tables thousands of times).
bool tableNameIs(const char* entry, std::string_view name) {
    for (char c : name) {
        if (*entry == '\0' || misc::asciiLower(*entry) != misc::asciiLower(c)) return false;
        ++entry;
    }
    return *entry == '\0';
}

// A slot per token of a page and table asked (a template's tokens each
// keep their own name's address), with room to spare: a page of a few
// dozen tokens, each looked up in one or two tables, fills a quarter.
constexpr std::size_t kBuiltinHitSlots = 256;
// How far a look-up probes past its first slot before it gives up on
// remembering the name.
constexpr std::size_t kBuiltinHitProbes = 8;
constexpr std::size_t kBuiltinLookupsBeforeSlots = 32;

bool removeLinkWhitespace(TemplateProcessor& p, const ParamArgs& args, tools::TextVal& value) {
    if (args.hasFlag("on"))
        p.setFlags(p.flags() | flagRemoveLinkWhitespace);
    else if (args.hasFlag("off"))
        p.setFlags(p.flags() & ~flagRemoveLinkWhitespace);
    else
        return false;
    value = tools::TextVal(std::string(), tools::textValText);
    return true;
}

bool define(TemplateProcessor& p, const ParamArgs& args, tools::TextVal& value) {
    std::string_view name;
    if (!args.getValue("name", &name)) {
        value = tools::TextVal(std::string("Missing parameter name."), tools::textValText);
        return true;
    }
    tools::TextValType type = tools::textValUnknown;
    std::string_view typeName;
    if (args.getValue("type", &typeName) && !tools::parseTextValType(typeName, type)) {
        value = tools::TextVal(std::string("Invalid parameter value type."), tools::textValText);
        return true;
    }
    p.setParameter(name, tools::TextVal(args.getValueOr("val", {}), type));
    value = tools::TextVal(std::string(), tools::textValText);
    return true;
}

bool undefine(TemplateProcessor& p, const ParamArgs& args, tools::TextVal& value) {
    for (std::string_view word : args.bareWords) p.removeParameter(word);
    value = tools::TextVal(std::string(), tools::textValText);
    return true;
}

const BuiltinParam baseBuiltins[] = {
    {"REMOVE-LINK-WHITESPACE", removeLinkWhitespace},
    {"DEFINE", define},
    {"UNDEFINE", undefine},
    {nullptr, nullptr},
};

// The table's entry for the name, or null.
const BuiltinParam* tableEntry(const BuiltinParam* table, std::string_view name) {
    for (const BuiltinParam* e = table; e->name; ++e)
        if (tableNameIs(e->name, name)) return e;
    return nullptr;
}

CThreadSafety localApiLock;
std::string localApiAddress;
std::string localApiToken;

}  // namespace

bool TemplateProcessor::findInTable(const BuiltinParam* table, std::string_view name, TemplateProcessor& processor,
                                    const ParamArgs& args, tools::TextVal& value, bool& handled) {
    if (!table) return false;
    // A page asks for the same few dozen names once per item each, most of
    // them in two tables (the class's and the base's), and many in neither.
    // Open addressing: a name whose first slot another one holds goes to
    // the next free one, so that two tokens sharing a slot do not take it
    // from each other at every item.
    // The slots (18 KB, cleared) are made once a processor has asked
    // often enough for them to pay: a one-page answer of the local
    // interface asks a few times and made them on every request.
    BuiltinHit* slot = nullptr;
    std::vector<BuiltinHit>& hits = processor.builtinHits_;
    if (name.size() <= BuiltinHit::kText &&
        (!hits.empty() || ++processor.builtinLookups_ > kBuiltinLookupsBeforeSlots)) {
        if (hits.empty()) hits.resize(kBuiltinHitSlots);
        const std::uint64_t key = (reinterpret_cast<std::uintptr_t>(name.data()) * 0x9E3779B97F4A7C15ull) ^
                                  reinterpret_cast<std::uintptr_t>(table) ^ name.size();
        const std::size_t first = static_cast<std::size_t>(key >> 32);
        for (std::size_t probe = 0; probe < kBuiltinHitProbes; ++probe) {
            BuiltinHit& at = hits[(first + probe) % kBuiltinHitSlots];
            if (at.table == table && at.name == name.data() && at.size == name.size()) {
                // The address may hold another name by now: this one
                // replaces it.
                slot = &at;
                if (std::memcmp(at.text, name.data(), name.size()) != 0) break;
                if (!at.entry) return false;
                handled = callBuiltin(*at.entry, processor, args, value);
                return true;
            }
            if (at.table == nullptr) {
                slot = &at;
                break;
            }
        }
    }
    const BuiltinParam* found = tableEntry(table, name);
    if (slot) {
        slot->table = table;
        slot->name = name.data();
        slot->size = name.size();
        slot->entry = found;
        if (!name.empty()) std::memcpy(slot->text, name.data(), name.size());
    }
    if (!found) return false;
    handled = callBuiltin(*found, processor, args, value);
    return true;
}

bool TemplateProcessor::getParameter(std::string_view name, const ParamArgs& args, tools::TextVal& value) {
    if (const tools::TextVal* own = params_.find(name)) {
        value = *own;
        return true;
    }
    if (const GlobalParamsCopy& globals = currentGlobalParams(); globals.mayHold(name)) {
        for (const GlobalParamMap* map : {&globals.userDefined, &globals.global}) {
            auto it = map->find(name);
            if (it != map->end()) {
                value = it->second;
                return true;
            }
        }
    }
    if (preparedName_ && preparedName_->name.data() == name.data() && preparedName_->name.size() == name.size())
        return getPreparedBuiltin(*preparedName_, args, value);
    bool handled = false;
    if (findInTable(builtinParams_, name, *this, args, value, handled) && handled) return true;
    handled = false;
    if (findInTable(baseBuiltins, name, *this, args, value, handled) && handled) return true;
    return false;
}

bool TemplateProcessor::getPreparedBuiltin(PreparedName& prepared, const ParamArgs& args, tools::TextVal& value) {
    if (builtinParams_) {
        if (prepared.classTable != builtinParams_) {
            prepared.classEntry = tableEntry(builtinParams_, prepared.name);
            prepared.classTable = builtinParams_;
        }
        if (const BuiltinParam* e = prepared.classEntry; e && callBuiltin(*e, *this, args, value)) return true;
    }
    if (!prepared.baseKnown) {
        prepared.baseEntry = tableEntry(baseBuiltins, prepared.name);
        prepared.baseKnown = true;
    }
    const BuiltinParam* e = prepared.baseEntry;
    return e && callBuiltin(*e, *this, args, value);
}

void TemplateProcessor::setParameter(std::string_view name, tools::TextVal value) {
    if (params_.find(name)) {
        params_.set(name, std::move(value));  // the stored key stays valid
        return;
    }
    params_.set(pool_.intern(name), std::move(value));
}

void TemplateProcessor::setParameterRef(std::string_view name, tools::TextVal value) {
    params_.set(name, std::move(value));
}

void TemplateProcessor::setParameterTextRef(std::string_view name, std::string_view text) {
    params_.setText(name, text);
}

void TemplateProcessor::setStringParameter(std::string_view name, std::string value) {
    params_.set(name, tools::TextVal(std::move(value), tools::textValText));
}

void TemplateProcessor::setHtmlParameter(std::string_view name, std::string value) {
    params_.set(name, tools::TextVal(std::move(value), tools::textValHtml));
}

void TemplateProcessor::removeParameter(std::string_view name) { params_.remove(name); }

bool TemplateProcessor::getValueTypeName(BuiltinParam::Handler getter, const ParamArgs& args, tools::TextVal& value) {
    tools::TextVal got;
    if (!getter || !getter(*this, args, got)) return false;
    std::string name =
        args.isValue("mode", "atom10") ? tools::textValFormatName(got.type()) : tools::textValTypeName(got.type());
    value = tools::TextVal(std::move(name), tools::textValText);
    return true;
}

void TemplateProcessor::dumpParameters(std::ostream& log, const char* prefix) const {
    const char* p = prefix ? prefix : "";
    auto line = [&](std::string_view name, const tools::TextVal& v) {
        log << p << name << " = \"" << v.text() << "\"" << '\n';
    };
    {
        CThreadSafetyExSharedLock lock(&globalParamsLock);
        log << p << "--- USER-DEFINED GLOBAL PARAMETERS ---" << '\n';
        for (const auto& [name, v] : userDefinedGlobalParams) line(name, v);
        log << p << "--- GLOBAL PARAMETERS ---" << '\n';
        for (const auto& [name, v] : globalParams) line(name, v);
    }
    log << p << "--- TEMPLATE PARAMETERS ---" << '\n';
    for (const auto& [name, v] : params_.inNameOrder()) line(name, *v);
}

// ---------------------------------------------------------------------------
// Globals

uint64_t globalParametersVersion() { return globalParamsVersion.load(std::memory_order_acquire); }

void setGlobalParameter(const tools::TextVal& value, const std::string& name) {
    CThreadSafetyExLock lock(&globalParamsLock);
    globalParams[name] = value;
    globalParamsChanged();
}

void removeGlobalParameter(const std::string& name) {
    CThreadSafetyExLock lock(&globalParamsLock);
    globalParams.erase(name);
    globalParamsChanged();
}

tools::TextVal& getGlobalParameter(const std::string& name) {
    // The caller may change the value through the reference before it lets
    // the lock go; lookups waiting for the lock then read the new value.
    globalParamsChanged();
    return globalParams[name];
}

void loadUserDefinedGlobalParameters(const GlobalParamMap& params) {
    {
        CThreadSafetyExLock lock(&globalParamsLock);
        if (&params != &userDefinedGlobalParams) userDefinedGlobalParams = params;
        globalParamsChanged();
    }
    // Rebuilt from the same map after the globals lock is released; when the
    // map is the registry itself it is read under the shared lock.
    if (&params == &userDefinedGlobalParams) {
        GlobalParamMap copy;
        {
            CThreadSafetyExSharedLock lock(&globalParamsLock);
            copy = userDefinedGlobalParams;
        }
        registerTimeFormats(copy);
    } else {
        registerTimeFormats(params);
    }
}

// ---------------------------------------------------------------------------
// Local API placeholders

bool resolveLocalApiUrl(std::string& text) {
    static constexpr std::string_view prefix = "http://{%RIVNO-API%}";
    static constexpr std::string_view tokenPlaceholder = "{%RIVNO-API-TOKEN%}";
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    // Only the listener itself: "http://{%RIVNO-API%}@host/" or
    // "http://{%RIVNO-API%}.host/" would name another server once resolved.
    if (text.size() > prefix.size() && text[prefix.size()] != '/') return false;
    std::string address, token;
    {
        CThreadSafetyLock lock(&localApiLock);
        address = localApiAddress;
        token = localApiToken;
    }
    text.replace(0, prefix.size(), "http://" + address);
    for (std::size_t pos = text.find(tokenPlaceholder); pos != std::string::npos;
         pos = text.find(tokenPlaceholder, pos + token.size()))
        text.replace(pos, tokenPlaceholder.size(), token);
    return true;
}

bool TemplateProcessor::resolveOwnLocalApiUrl(std::string& text) const {
    return !(flags_ & flagKeepApiPlaceholders) && resolveLocalApiUrl(text);
}

void setLocalApiAddress(const std::string& address, const std::string& token) {
    CThreadSafetyLock lock(&localApiLock);
    localApiAddress = address;
    localApiToken = token;
}

}  // namespace templateProcessor
