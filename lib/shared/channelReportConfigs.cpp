/*
 * Keeps the list of reports and a hotkey table that runs parallel to it by position, and moves
 * both between memory and numbered store sections. One lock covers the two: load and addReport
 * take it exclusively, doSave and getCount take it shared. The public save passes doSave to
 * saveGroup as a callback.
 */
#include "shared/channelReportConfigs.h"

#include "config/store.h"
#include "misc/stringHelpers.h"
#include "shared/istring.h"
#include "shared/optionsNotify.h"
#include "tools/guid.h"

#include <exception>

namespace shared {

ChannelReportConfigs::ChannelReportConfigs(win32tools::HotkeyTableOwner* hotkeyOwner)
    : hotkeys_(hotkeyOwner, kHotkeyCommandId) {}

ChannelReportConfigs::ChannelReportConfigs() : hotkeys_(nullptr, -1) {}

ChannelReportConfigs::~ChannelReportConfigs() = default;

void ChannelReportConfigs::load(config::Store& store) {
    {
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        reports_.clear();
        // Every report the user made is kept, numbered from 1 in list
        // order: a fresh profile's standard reports alone fill five.
        for (size_t n = 1;; ++n) {
            ChannelReportConfig report;
            // The first number without a named report ends the list, so a gap hides everything
            // behind it: with sections 1, 2 and 4, only two reports load.
            if (!report.load(store, std::string(kSectionPrefix) + std::to_string(n))) break;
            reports_.push_back(std::move(report));
        }
        try {
            // Has to follow the loop, since the table is loaded with the number of reports found.
            hotkeys_.load(store, kHotkeysSection, reports_.size());
        } catch (const std::exception& e) {
            // The reports are usable without their hotkeys.
            if (IOptionsNotify* notify = getOptionsNotify())
                notify->showErrorNotification(internal::istring(13822), e.what());
        }
    }
    setLoaded();
}

void ChannelReportConfigs::save(config::Store& store, bool rethrow) {
    saveGroup(store, rethrow, "ChannelReportConfigs", [&] { doSave(store); });
}

void ChannelReportConfigs::doSave(config::Store& store) {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    // Old sections go first; otherwise, after one of three reports is removed, the former third
    // section would come back on the next load.
    store.deleteNumberedSections(kSectionPrefix, "ReportName");
    for (size_t i = 0; i < reports_.size(); ++i)
        reports_[i].save(store, std::string(kSectionPrefix) + std::to_string(i + 1));
    hotkeys_.save(store, kHotkeysSection);
}

// The pointer refers to an element of the vector, so a later load or addReport can invalidate it.
ChannelReportConfig* ChannelReportConfigs::getReport(int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= reports_.size()) return nullptr;
    return &reports_[static_cast<size_t>(index)];
}

ChannelReportConfig* ChannelReportConfigs::findReportByGuid(const std::string& guid) {
    for (ChannelReportConfig& report : reports_)
        if (misc::compareNoCaseStr(report.getGuid(), guid) == 0) return &report;
    return nullptr;
}

void ChannelReportConfigs::addReport(const ChannelReportConfig& report, const win32tools::Hotkey& hotkey, bool notify,
                                     bool flag) {
    ChannelReportConfig copy(report);
    // The GUID is filled in on the copy, before the lock is taken; the caller's report keeps its
    // empty one.
    if (copy.getGuid().empty()) copy.setGuid(tools::createGuid());
    {
        // Both appends happen under one lock so that no reader holding it sees a report without
        // its hotkey.
        CThreadSafetyExLock guard(&lock_, __FILE__, __LINE__);
        reports_.push_back(std::move(copy));
        hotkeys_.append(hotkey);
    }
    if (notify)
        if (IOptionsNotify* engine = getOptionsNotify()) engine->postEngineFlag(flag);
}

int32_t ChannelReportConfigs::getCount() const {
    CThreadSafetyExSharedLock guard(&lock_, __FILE__, __LINE__);
    return static_cast<int32_t>(reports_.size());
}

}  // namespace shared
