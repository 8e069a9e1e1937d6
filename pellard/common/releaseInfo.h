#pragma once
// The release information: a small XML document on the maker's web site
// that lists the program's releases, and the check that runs when the
// periodic download of it has finished (WM_COMMAND 33095): it keeps the
// releases the user wants to hear of, takes the newest above the running
// version and shows it in the New release dialog.
//
// The document (elements in the release-information namespace, prefix
// "qzv"):
//   <qzv:RELEASES xmlns:qzv="https://rivno.example.org/xmlns/releases">
//     <qzv:RELEASE type="general|releaseCandidate|beta">
//       <qzv:VERSION>3.4.1</qzv:VERSION> <qzv:DATE>2026-05-01</qzv:DATE>
//       <qzv:URL>https://.../notes.html</qzv:URL>
//     </qzv:RELEASE> ...

#include "expat/parser.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kReleaseInfoNamespace = "https://rivno.example.org/xmlns/releases";

struct ReleaseRecord {
    enum Type : int32_t { kOther = -1, kGeneral = 0, kReleaseCandidate = 1, kBeta = 2 };
    int32_t type = kOther;
    std::string version;
    int64_t released = 0;  // seconds since 1970; 0 until a DATE was read
    std::string url;       // the release notes
};

class ReleaseInfoXmlParser : public expat::Parser {
public:
    ReleaseInfoXmlParser();
    // Registers the prefix and parses; a malformed document throws
    // expat::ParseFailedException and keeps the releases read so far.
    void parse(const char* data, size_t length) override;
    const std::vector<ReleaseRecord>& releases() const { return releases_; }

private:
    static const expat::HandlerTable& table();
    void onReleaseStart();
    void onVersionEnd();
    void onDateEnd();
    void onUrlEnd();
    ReleaseRecord* openRelease();

    std::vector<ReleaseRecord> releases_;
    // The RELEASE element now open was accepted (had a type under RELEASES).
    bool releaseOpen_ = false;
    size_t releaseDepth_ = 0;
};

// What the check takes from the program.
struct ReleaseCheckSettings {
    std::string runningVersion;
    bool notifyGeneral = true;  // NotifyOnNewGeneralRelease
    bool notifyBeta = false;    // NotifyOnNewBetaRelease
    // The error log (time, text; time 0: none).
    std::function<void(int64_t, const std::string&)> errorLog;
    std::function<int64_t()> now;
};

// The newest release worth telling about; none for an empty document, an
// invalid running version, XML errors (written to the error log) or when
// no release is newer.
std::optional<ReleaseRecord> findNewRelease(const std::string& document, const ReleaseCheckSettings& settings);

// The whole check on the downloaded file: show is called with the release
// to show. An unreadable or empty file ends it silently.
void runReleaseCheck(const std::string& path, const ReleaseCheckSettings& settings,
                     const std::function<void(const ReleaseRecord&)>& show);
