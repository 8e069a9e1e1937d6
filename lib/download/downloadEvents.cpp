/*
 * Routes each event to its own listener callback and writes events out as text or as stored
 * settings. The caller needs only the base type: the virtual dispatch picks the callback.
 */
#include "download/downloadEvents.h"

#include "config/store.h"

#include <ostream>

namespace download {

// Inside each override *this has the concrete type, which the callback's parameter requires. The
// bodies stand here because the header defines EventListener only after the events.
void InfoMsgEvent::dispatch(EventListener& listener) const { listener.onInfoMsg(*this); }
void ErrorEvent::dispatch(EventListener& listener) const { listener.onError(*this); }

void DownloadBeginEvent::dispatch(EventListener& listener) const { listener.onDownloadBegin(*this); }
void DownloadBeginEvent::describe(std::ostream& out) const { out << "[" << getKind() << ":" << url_ << "]"; }

void DownloadEndEvent::dispatch(EventListener& listener) const { listener.onDownloadEnd(*this); }
void DownloadEndEvent::describe(std::ostream& out) const {
    out << "[" << getKind() << ":" << url_ << ":" << saveFilename_ << "]";
}
// The id is stored as decimal text, so 42 becomes "42". The parent and row ids are not written.
void DownloadEndEvent::save(config::StoreSection& target) const {
    target.setVal("Url", url_.toString());
    target.setVal("SaveFilename", saveFilename_.str());
    target.setVal("ItemId", std::to_string(itemId_));
}
// Forwards to the virtual overload, so an override of that one serves both.
void DownloadEndEvent::save(config::WriteLockedStoreSection& target) const { save(*target.get()); }

void DownloadCleanupEvent::dispatch(EventListener& listener) const { listener.onDownloadCleanup(*this); }
void DownloadCleanupEvent::describe(std::ostream& out) const {
    out << "[" << getKind() << ":" << url_ << ":" << saveFilename_ << "]";
}
void DownloadCleanupEvent::save(config::StoreSection& target) const {
    target.setVal("Url", url_.toString());
    target.setVal("SaveFilename", saveFilename_.str());
}
void DownloadCleanupEvent::save(config::WriteLockedStoreSection& target) const { save(*target.get()); }

}  // namespace download
