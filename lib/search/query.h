#pragma once
// One full-text search as the rest of the system carries it: the text, the
// escape flag, the searched locations and an optional time window on the
// items' timestamps; with its stored form, its descriptions and the key of
// the results cache.

#include <cstdint>
#include <iosfwd>
#include <string>

namespace config {
class Store;
}

namespace search {

class Query {
public:
    static constexpr uint32_t kLocationTitle = 0x200;
    static constexpr uint32_t kLocationContent = 0x400;
    static constexpr uint32_t kDefaultLocations = kLocationTitle | kLocationContent;
    static constexpr uint32_t kNoWindowEnd = 0xFFFFFFFFu;

    enum WindowType : int32_t { WindowNone = 0, WindowAbsolute = 1, WindowRelative = 2 };

    Query();
    Query(std::string queryString, bool escapeSpecialChars, uint32_t searchLocations);
    Query(const Query& other) = default;
    Query& operator=(const Query& other) = default;
    virtual ~Query();

    void set(std::string queryString, bool escapeSpecialChars, uint32_t searchLocations);
    static void setDefaultEscapeSpecialChars(bool on);
    static bool getDefaultEscapeSpecialChars();

    // start and end are swapped when start is later and end is not 0 (an
    // open end).
    void setAbsoluteWindow(int64_t start, int64_t end);
    void setRelativeWindow(uint32_t seconds);
    void clearWindow();
    int64_t getWindowStart() const;
    int64_t getWindowEnd() const;

    void save(config::Store& store, const std::string& section) const;
    void load(config::Store& store, const std::string& section);

    // Every out argument but the description may be null.
    void describeWindow(std::string& description, std::string* endHint, std::string* startTimestamp,
                        std::string* startHint, std::string* endTimestamp) const;
    std::string getSearchLocationsText() const;
    std::string toString() const { return "[" + queryString_ + "]"; }
    void dump(std::ostream& out, const char* prefix) const;

    // The dump names of the locations: "???" for an unknown bit; false for
    // an unknown name.
    static std::string getLocationName(uint32_t bit);
    static bool getLocationBit(const std::string& name, uint32_t& bit);

    static std::string makeCacheKey(const Query& query, const int32_t* localChannelId = nullptr);

    const std::string& getQueryString() const { return queryString_; }
    bool getEscapeSpecialChars() const { return escapeSpecialChars_; }
    uint32_t getSearchLocations() const { return searchLocations_; }
    int32_t getWindowType() const { return windowType_; }
    uint32_t getWindowVal1() const { return windowVal1_; }
    uint32_t getWindowVal2() const { return windowVal2_; }
    bool searchesTitle() const { return ((searchLocations_ >> 9) & 1) != 0; }
    bool searchesContent() const { return ((searchLocations_ >> 10) & 1) != 0; }

    bool operator==(const Query& other) const;

private:
    std::string queryString_;
    bool escapeSpecialChars_;
    uint32_t searchLocations_ = kDefaultLocations;
    int32_t windowType_ = WindowNone;
    uint32_t windowVal1_ = 0;
    uint32_t windowVal2_ = 0;
};

std::ostream& operator<<(std::ostream& os, const Query& query);

}  // namespace search
