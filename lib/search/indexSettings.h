#pragma once
// The search module's tuning values, set once while the feed engine
// configures searching, before the index opens; only read afterwards.

#include <cstdint>
#include <string>

namespace search {

struct IndexSettings {
    bool autoUnlockIndexAfterUpdateError = true;
    bool allowExternalFileQueryStrings = false;
    bool lockForDeferredUpdates = true;
    int32_t deferredUpdateOperationsForceIndexOptimizeThreshold = 1000;
    bool forceUnlimitedSearchQueryTimestamps = false;
    // Until the feed engine configures searching.
    std::string searchHiliteBeginMarker = "[[[";
    std::string searchHiliteEndMarker = "]]]";
    int32_t searchHiliteMaxContextLen = 200;
    int32_t defaultHiliteDensityStartOfContentBoost = 1;
    int32_t searchTitleWeight = 3;
    int32_t searchDescriptionWeight = 1;
    bool disableIndexAddItemsHtmlSafety = false;
    // The engine setting (option SearchImpl of section Search): 1 is the
    // outside library, anything else the SQLite engine.
    int32_t searchImpl = 0;

    // The configured values; the defaults when the Debug keys are absent.
    static constexpr const char* kDefaultHiliteBegin = "<span class='hilite'>";
    static constexpr const char* kDefaultHiliteEnd = "</span>";
};

// The process-wide settings.
IndexSettings& indexSettings();

}  // namespace search
