#pragma once
// AppUrlSettings: the fixed addresses of the program (home page, forums,
// help, the resource files it downloads and their intervals), read once at
// start-up from section "Config" of the install folder's global.ini; a
// missing key keeps its built-in default. The resources downloaded in the
// background have no built-in address: there is no server of the maker
// that answers, and an empty address means that download is off (no job,
// no error) until a "Config" key names one. The welcome page, which opens
// by itself at a new user's first start, has none either: a first start
// would otherwise greet the person with an error page. Nor have the pages
// the Help menu and the "More info" links open: there is no maker's host
// to answer, so a command whose page has no address says where one is set.
// A user's own address in section "Config" of config.ini comes first.

#include <cstdint>
#include <string>

namespace config {
class Store;
}

struct AppUrlSettings {
    std::string appHomeUrl = "https://rivno.example.org/";
    std::string forumsUrl;
    std::string welcomeUrl;
    std::string faqUrl;
    std::string newsUrl;
    std::string thirdPartyDownloadsUrl;
    std::string releasesUrl = "https://rivno.example.org/releases/";
    std::string releaseInfoUrl;
    std::string onlineHelpUrl = "https://rivno.example.org/help/";
    std::string supportEmailAddress = "support@rivno.example.org";
    std::string feedValidatorUrl = "https://validator.w3.org/feed/check.cgi?url={%URL%}";
    std::string channelPackIndexUrl;
    int64_t channelPackIndexUpdateInterval = 86400;
    std::string itemContentFiltersUrl;
    int64_t itemContentFiltersUpdateInterval = 86400;
    std::string smartSubscribesUrl;
    int64_t smartSubscribesUpdateInterval = 86400;
    std::string userToolsUrl;
    int64_t userToolsUpdateInterval = 86400;
    std::string userToolsMoreInfoUrl;
    std::string channelFeedErrorsMoreInfoUrl;

    // Null or a store without the section: the defaults. The user's
    // store, when given, overrides each address it sets (not the
    // intervals, which are the program's).
    void load(config::Store* installStore, config::Store* userStore = nullptr);
    // Whole days 0 to 31 as seconds; anything else one day.
    static int64_t intervalFromDays(int32_t days);

    static AppUrlSettings& instance();

private:
    void loadFrom(config::Store* store, bool withIntervals);
};
