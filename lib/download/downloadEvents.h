/*
 * Defines one class per kind of event and the listener that receives them. An event is built with
 * its time and data and then offers only const access. Calling dispatch on it leads to the
 * matching callback of EventListener, while clone gives a heap copy that can outlive the original.
 * The two events that carry a file name can also save themselves into a settings section.
 */
#pragma once
// Download events: what the download manager tells its listeners. Events
// are raised on the manager's worker thread and live on its stack; a
// listener that keeps one keeps a clone.

#include "net/url.h"
#include "tools/path.h"
#include "widgets/events.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

namespace config {
// Used only by reference here, so declarations are enough and the store's header is included just
// by the source file.
class StoreSection;
class WriteLockedStoreSection;
}  // namespace config

namespace download {

// Declared ahead because Event names it as a template argument, while its full definition needs
// the event classes and so comes last.
class EventListener;

// Passes itself and the listener type to the shared template, which ties these events to this
// module's listener. The inherited constructors let the derived events call Event(time).
class Event : public TEvent<Event, EventListener> {
public:
    using TEvent::TEvent;
};

class InfoMsgEvent : public TMessageEvent<Event> {
public:
    using TMessageEvent::TMessageEvent;
    const char* getKind() const override { return "InfoMsg"; }
    void dispatch(EventListener& listener) const override;
    // Copies the concrete type, so the clone keeps its kind and data behind the base pointer. A
    // class derived from this one needs its own clone, or the copy would lose the derived part.
    std::unique_ptr<Event> clone() const override { return std::make_unique<InfoMsgEvent>(*this); }
    const std::string& getMsg() const { return getMessage(); }
};

class ErrorEvent : public TMessageEvent<Event> {
public:
    // The strings are taken by value and moved into the base, so a caller that passes temporaries
    // pays for no copy.
    ErrorEvent(int64_t time, std::string msg, std::string details, bool quiet)
        : TMessageEvent(time, std::move(msg), std::move(details)), quiet_(quiet) {}
    const char* getKind() const override { return "Error"; }
    void dispatch(EventListener& listener) const override;
    std::unique_ptr<Event> clone() const override { return std::make_unique<ErrorEvent>(*this); }
    const std::string& getMsg() const { return getMessage(); }
    bool isQuiet() const { return quiet_; }

private:
    // Only carried along: nothing in this class acts on it, so a listener has to ask isQuiet
    // itself.
    bool quiet_;
};

class DownloadBeginEvent : public Event {
public:
    DownloadBeginEvent(int64_t time, net::Url url) : Event(time), url_(std::move(url)) {}
    const char* getKind() const override { return "DownloadBegin"; }
    void dispatch(EventListener& listener) const override;
    void describe(std::ostream& out) const override;
    std::unique_ptr<Event> clone() const override { return std::make_unique<DownloadBeginEvent>(*this); }
    const net::Url& getUrl() const { return url_; }

private:
    net::Url url_;
};

class DownloadEndEvent : public Event {
public:
    // Three neighbouring parameters share the type uint32_t, so the compiler does not notice
    // swapped ids. The order is parent, item, row.
    DownloadEndEvent(int64_t time, net::Url url, tools::FilePath saveFilename, uint32_t parentId, uint32_t itemId,
                     uint32_t rowId)
        : Event(time),
          url_(std::move(url)),
          saveFilename_(std::move(saveFilename)),
          parentId_(parentId),
          itemId_(itemId),
          rowId_(rowId) {}
    const char* getKind() const override { return "DownloadEnd"; }
    void dispatch(EventListener& listener) const override;
    void describe(std::ostream& out) const override;
    std::unique_ptr<Event> clone() const override { return std::make_unique<DownloadEndEvent>(*this); }
    // "Url", "SaveFilename" and "ItemId" into a channel hook request.
    virtual void save(config::StoreSection& target) const;
    // Not virtual: it passes the section on to the overload above, which is the one to override.
    // An override in a derived class hides this overload by name unless a using declaration brings
    // it back.
    void save(config::WriteLockedStoreSection& target) const;

    const net::Url& getUrl() const { return url_; }
    const tools::FilePath& getSaveFilename() const { return saveFilename_; }
    uint32_t getParentId() const { return parentId_; }
    uint32_t getItemId() const { return itemId_; }
    uint32_t getRowId() const { return rowId_; }

private:
    net::Url url_;
    tools::FilePath saveFilename_;
    // Of the three ids, only itemId_ is saved. The parent and row ids reach a listener through
    // their getters alone, and describe prints none of them.
    uint32_t parentId_;
    uint32_t itemId_;
    uint32_t rowId_;
};

// Has the URL, file name and parent id of DownloadEndEvent but no item or row id, so its save
// writes no "ItemId".
class DownloadCleanupEvent : public Event {
public:
    DownloadCleanupEvent(int64_t time, net::Url url, tools::FilePath saveFilename, uint32_t parentId)
        : Event(time), url_(std::move(url)), saveFilename_(std::move(saveFilename)), parentId_(parentId) {}
    const char* getKind() const override { return "DownloadCleanup"; }
    void dispatch(EventListener& listener) const override;
    void describe(std::ostream& out) const override;
    std::unique_ptr<Event> clone() const override { return std::make_unique<DownloadCleanupEvent>(*this); }
    // "Url" and "SaveFilename" into a channel hook request.
    virtual void save(config::StoreSection& target) const;
    void save(config::WriteLockedStoreSection& target) const;

    const net::Url& getUrl() const { return url_; }
    const tools::FilePath& getSaveFilename() const { return saveFilename_; }
    uint32_t getParentId() const { return parentId_; }

private:
    net::Url url_;
    tools::FilePath saveFilename_;
    uint32_t parentId_;
};

// The callbacks have empty bodies, so a listener overrides just those it needs. A new kind of
// event needs a callback here and a dispatch that calls it.
class EventListener : public TEventListener<Event, EventListener> {
public:
    using TEventListener::TEventListener;
    virtual void onInfoMsg(const InfoMsgEvent&) {}
    virtual void onError(const ErrorEvent&) {}
    virtual void onDownloadBegin(const DownloadBeginEvent&) {}
    virtual void onDownloadEnd(const DownloadEndEvent&) {}
    virtual void onDownloadCleanup(const DownloadCleanupEvent&) {}
};

}  // namespace download
