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
class StoreSection;
class WriteLockedStoreSection;
}  // namespace config

namespace download {

class EventListener;

class Event {
public:
    Event() = default;
    explicit Event(int64_t time) : time_(time) {}
    Event(const Event&) = default;
    Event& operator=(const Event&) = default;
    virtual ~Event() = default;

    virtual const char* getKind() const = 0;
    virtual void dispatch(EventListener& listener) const = 0;
    virtual void describe(std::ostream& out) const = 0;
    virtual std::unique_ptr<Event> clone() const = 0;

    int64_t getTime() const { return time_; }

private:
    int64_t time_ = 0;
};

std::ostream& operator<<(std::ostream& out, const Event& event);

class InfoMsgEvent : public Event {
public:
    InfoMsgEvent(int64_t time, std::string msg, std::string details)
        : Event(time), msg_(std::move(msg)), details_(std::move(details)) {}
    const char* getKind() const override { return "InfoMsg"; }
    void dispatch(EventListener& listener) const override;
    void describe(std::ostream& out) const override;
    std::unique_ptr<Event> clone() const override { return std::make_unique<InfoMsgEvent>(*this); }
    const std::string& getMsg() const { return msg_; }
    const std::string& getDetails() const { return details_; }

private:
    std::string msg_;
    std::string details_;
};

class ErrorEvent : public Event {
public:
    ErrorEvent(int64_t time, std::string msg, std::string details, bool quiet)
        : Event(time), msg_(std::move(msg)), details_(std::move(details)), quiet_(quiet) {}
    const char* getKind() const override { return "Error"; }
    void dispatch(EventListener& listener) const override;
    void describe(std::ostream& out) const override;
    std::unique_ptr<Event> clone() const override { return std::make_unique<ErrorEvent>(*this); }
    const std::string& getMsg() const { return msg_; }
    const std::string& getDetails() const { return details_; }
    bool isQuiet() const { return quiet_; }

private:
    std::string msg_;
    std::string details_;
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
    DownloadEndEvent(int64_t time, net::Url url, tools::FilePath saveFilename, uint32_t parentId, uint32_t itemId,
                     uint32_t rowId)
        : Event(time), url_(std::move(url)), saveFilename_(std::move(saveFilename)), parentId_(parentId),
          itemId_(itemId), rowId_(rowId) {}
    const char* getKind() const override { return "DownloadEnd"; }
    void dispatch(EventListener& listener) const override;
    void describe(std::ostream& out) const override;
    std::unique_ptr<Event> clone() const override { return std::make_unique<DownloadEndEvent>(*this); }
    // "Url", "SaveFilename" and "ItemId" into a channel hook request.
    virtual void save(config::StoreSection& target) const;
    void save(config::WriteLockedStoreSection& target) const;

    const net::Url& getUrl() const { return url_; }
    const tools::FilePath& getSaveFilename() const { return saveFilename_; }
    uint32_t getParentId() const { return parentId_; }
    uint32_t getItemId() const { return itemId_; }
    uint32_t getRowId() const { return rowId_; }

private:
    net::Url url_;
    tools::FilePath saveFilename_;
    uint32_t parentId_;
    uint32_t itemId_;
    uint32_t rowId_;
};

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

class EventListener : public TEventHandler<Event> {
public:
    explicit EventListener(std::string name = {}) : TEventHandler<Event>(std::move(name)) {}
    void onEvent(const Event& event) override { event.dispatch(*this); }
    virtual void onInfoMsg(const InfoMsgEvent&) {}
    virtual void onError(const ErrorEvent&) {}
    virtual void onDownloadBegin(const DownloadBeginEvent&) {}
    virtual void onDownloadEnd(const DownloadEndEvent&) {}
    virtual void onDownloadCleanup(const DownloadCleanupEvent&) {}
};

}  // namespace download
