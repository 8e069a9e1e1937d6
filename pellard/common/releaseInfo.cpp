#include "pellard/common/releaseInfo.h"

#include "misc/stringHelpers.h"
#include "tools/dateTime.h"
#include "win32tools/versionInfo.h"
#include "xlog/messageLog.h"

#include <array>
#include <ctime>
#include <fstream>
#include <sstream>

#include "i18n/stringTable.h"
#include "uiLib/istring.h"

namespace {

constexpr std::array<i18n::StringTableEntry, 2> kStrings{{
    {20301, "Can't check for new releases."},
    {20302, "XML error: %1"},
}};
const i18n::StringTableRegistration kRegistration{kStrings};

std::string releaseInfoTrimmed(const std::string& text) { return std::string(misc::trimmedRef(text)); }

int32_t typeOf(const std::string& value) {
    if (misc::compareNoCaseStr(value, "general") == 0) return ReleaseRecord::kGeneral;
    if (misc::compareNoCaseStr(value, "releaseCandidate") == 0) return ReleaseRecord::kReleaseCandidate;
    if (misc::compareNoCaseStr(value, "beta") == 0) return ReleaseRecord::kBeta;
    return ReleaseRecord::kOther;
}

}  // namespace

const expat::HandlerTable& ReleaseInfoXmlParser::table() {
    using P = ReleaseInfoXmlParser;
    using expat::handler;
    static const expat::HandlerEntry entries[] = {
        {0, handler(&P::onReleaseStart), "RELEASE", "qzv"},
        {1, handler(&P::onVersionEnd), "VERSION", "qzv"},
        {1, handler(&P::onDateEnd), "DATE", "qzv"},
        {1, handler(&P::onUrlEnd), "URL", "qzv"},
        {-1, nullptr, nullptr, nullptr},
    };
    static const expat::HandlerTable t(entries);
    return t;
}

ReleaseInfoXmlParser::ReleaseInfoXmlParser() : expat::Parser(&table()) {}

void ReleaseInfoXmlParser::parse(const char* data, size_t length) {
    expat::registerNamespacePrefix("qzv", kReleaseInfoNamespace);
    releaseOpen_ = false;
    expat::Parser::parse(data, length);
}

void ReleaseInfoXmlParser::onReleaseStart() {
    releaseOpen_ = false;
    if (!isParentElement("RELEASES")) return;
    const char** a = currentAttributes();
    const char* type = nullptr;
    for (; a && a[0]; a += 2)
        if (misc::compareNoCaseStr(a[0], "type") == 0) type = a[1];
    // A release without a type is skipped with its children.
    if (!type) return;
    ReleaseRecord record;
    record.type = typeOf(type);
    releases_.push_back(std::move(record));
    releaseOpen_ = true;
    releaseDepth_ = depth();
}

ReleaseRecord* ReleaseInfoXmlParser::openRelease() {
    // The child's parent must be the release that was opened.
    if (!releaseOpen_ || releases_.empty() || !isParentElement("RELEASE") || depth() != releaseDepth_ + 1)
        return nullptr;
    return &releases_.back();
}

void ReleaseInfoXmlParser::onVersionEnd() {
    if (ReleaseRecord* r = openRelease()) r->version = releaseInfoTrimmed(getElementText());
}

void ReleaseInfoXmlParser::onDateEnd() {
    ReleaseRecord* r = openRelease();
    if (!r) return;
    int64_t value = 0;
    if (tools::parseIso8601Date(releaseInfoTrimmed(getElementText()), value)) r->released = value;
}

void ReleaseInfoXmlParser::onUrlEnd() {
    if (ReleaseRecord* r = openRelease()) r->url = releaseInfoTrimmed(getElementText());
}

std::optional<ReleaseRecord> findNewRelease(const std::string& document, const ReleaseCheckSettings& settings) {
    if (document.empty()) return std::nullopt;
    ReleaseInfoXmlParser parser;
    try {
        parser.parse(document.data(), document.size());
    } catch (const expat::Exception& e) {
        const int64_t now = settings.now ? settings.now() : static_cast<int64_t>(std::time(nullptr));
        if (settings.errorLog) {
            settings.errorLog(now, uiLib::internal::istring(20301));
            uiLib::internal::istring detail(20302);
            settings.errorLog(0, detail.format(std::string(e.what())));
        }
        return std::nullopt;
    }
    if (!win32tools::isValidVersion(settings.runningVersion)) {
        XLOG_ALWAYS() << "WARNING: Invalid version string: '" << settings.runningVersion << "'." << std::endl;
        return std::nullopt;
    }
    const ReleaseRecord* best = nullptr;
    for (const ReleaseRecord& r : parser.releases()) {
        if (r.type == ReleaseRecord::kGeneral && !settings.notifyGeneral) continue;
        if ((r.type == ReleaseRecord::kReleaseCandidate || r.type == ReleaseRecord::kBeta) && !settings.notifyBeta)
            continue;
        if (!win32tools::isValidVersion(r.version)) {
            XLOG_ALWAYS() << "WARNING: Invalid release info version string: '" << r.version << "'." << std::endl;
            continue;
        }
        // Ties keep the earlier record.
        if (win32tools::compareVersions(r.version, best ? best->version : settings.runningVersion) > 0) best = &r;
    }
    if (!best) return std::nullopt;
    return *best;
}

void runReleaseCheck(const std::string& path, const ReleaseCheckSettings& settings,
                     const std::function<void(const ReleaseRecord&)>& show) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (std::optional<ReleaseRecord> release = findNewRelease(bytes.str(), settings))
        if (show) show(*release);
}
