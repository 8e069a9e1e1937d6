#pragma once
// Users for the administration actions' tests: a users folder with user
// folders as the program finds them (config.ini, channel files, an archive
// filled by the engine's own parser and save), and a page sink that
// records what an action tells the page and answers its boxes.

#include "admin/core/actionRunner.h"
#include "admin/core/archivePageSink.h"
#include "archive/databaseConn.h"
#include "archive/feed.h"
#include "archive/item.h"
#include "archive2/archiveDb.h"
#include "config/iniFileStore.h"
#include "rss/feedParser.h"
#include "testing/tempDir.h"
#include "tools/path.h"
#include "users/userProfile.h"
#include "xsqlite/databaseConn.h"
#include "xsqlite/statement.h"

#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace admin_test {

struct SinkCall {
    std::string kind;  // "start", "finished", "box", "caption", "progress", "bar", "showSub", "sub", "addUser", "remove"
    int position = -1;
    std::string text;
    bool hasText = false;
};

// Records every call; boxes are answered from a queue (OK when it is empty).
class RecordingSink : public admin::IArchivePageSink {
public:
    void actionStarting(bool, bool) override { record(call("start", -1, nullptr)); }
    void finished(const char* text) override { record(call("finished", -1, text)); }
    int messageBox(uint32_t type, const char* text) override {
        SinkCall c = call("box", static_cast<int>(type), text);
        record(c);
        std::lock_guard<std::mutex> guard(lock);
        if (answers.empty()) return 1;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void caption(const char* text) override { record(call("caption", -1, text)); }
    void progress(int position, const char* text) override { record(call("progress", position, text)); }
    void barText(const char* text) override { record(call("bar", -1, text)); }
    void showSubProgress(bool show) override { record(call("showSub", show ? 1 : 0, nullptr)); }
    void subProgress(int position, const char* text) override {
        record(call("sub", position, text));
        if (onSubProgress) onSubProgress(position);
    }
    void addUserFlow() override { record(call("addUser", -1, nullptr)); }
    void removeUserRow(users::UserProfile* user) override {
        record(call("remove", -1, user ? user->getUserName().c_str() : nullptr));
    }

    std::vector<SinkCall> of(const std::string& kind) const {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<SinkCall> found;
        for (const SinkCall& c : calls)
            if (c.kind == kind) found.push_back(c);
        return found;
    }
    std::vector<std::string> texts(const std::string& kind) const {
        std::vector<std::string> found;
        for (const SinkCall& c : of(kind)) found.push_back(c.text);
        return found;
    }

    mutable std::mutex lock;
    std::vector<SinkCall> calls;
    std::deque<int> answers;
    std::function<void(int)> onSubProgress;

private:
    static SinkCall call(const char* kind, int position, const char* text) {
        SinkCall c{kind, position, text ? text : "", text != nullptr};
        return c;
    }
    void record(SinkCall c) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(std::move(c));
    }
};

// An RSS document of count items with guids "<prefix>-<k>"; revision
// changes every description, so that a second save makes revisions.
inline std::string rssDocument(const std::string& prefix, int first, int count, int revision) {
    std::string xml = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Channel " + prefix +
                      "</title><link>http://127.0.0.1/" + prefix + "</link><description>d</description>";
    for (int k = first; k < first + count; ++k) {
        const std::string n = std::to_string(k);
        xml += "<item><title>Item " + n + " of " + prefix + " quokka" + n + "</title><link>http://127.0.0.1/" +
               prefix + "/" + n + "</link><guid>" + prefix + "-" + n + "</guid><description>Text of item " + n +
               " revision " + std::to_string(revision) + " wombat" + std::to_string(revision) +
               "</description></item>";
    }
    return xml + "</channel></rss>";
}

struct ChannelSpec {
    int id = 1;
    int items = 10;
    int revised = 0;  // items saved a second time with another description
    bool excluded = false;
};

// A user folder below the users folder, as the users scan finds it.
class TestUser {
public:
    TestUser(const std::string& root, const std::string& name, const std::vector<ChannelSpec>& channels)
        : folder_(root + "/" + name) {
        std::filesystem::create_directories(folder_ + "/Channels");
        writeFile(folder_ + "/config.ini", "[System]\nVersion=3.4\n");
        archive::DatabaseConn::registerSqlFunctions();
        auto db = archive2::createArchiveDb(tools::FilePath(folder_ + "/archive.db"));
        for (const ChannelSpec& spec : channels) {
            std::string file = "[Config]\nLocalChannelId=" + std::to_string(spec.id) +
                               "\nPreferredDisplayName=Channel " + std::to_string(spec.id) + "\n";
            if (spec.excluded) file += "[Settings]\nExcludeFromSearch=1\n";
            writeFile(folder_ + "/Channels/ch" + std::to_string(spec.id) + ".channel", file);
            save(*db, spec.id, 0, spec.items, 1);
            if (spec.revised > 0) {
                // The first revisions are older than the second ones.
                db->getMainConn().exec("UPDATE item SET time_created = time_created - 1000 WHERE parent_id = " +
                                       std::to_string(spec.id));
                save(*db, spec.id, 0, spec.revised, 2);
            }
        }
        profile_ = std::make_unique<users::UserProfile>();
        profile_->init(false, name, tools::DirPath(root + "/"), tools::DirPath(folder_ + "/"),
                       tools::DirPath(folder_ + "/"), false);
    }

    static void save(archive2::ArchiveDb& db, int channel, int first, int count, int revision) {
        rss::FeedParser parser;
        const std::string prefix = "c" + std::to_string(channel);
        std::unique_ptr<archive::Feed> feed =
            parser.parse("http://127.0.0.1/" + prefix, rssDocument(prefix, first, count, revision));
        feed->setParentId(static_cast<uint32_t>(channel));
        db.saveFeed(*feed, nullptr, nullptr, nullptr, true);
    }

    static void writeFile(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

    users::UserProfile& profile() { return *profile_; }
    const std::string& folder() const { return folder_; }
    std::string archivePath() const { return folder_ + "/archive.db"; }

private:
    std::string folder_;
    std::unique_ptr<users::UserProfile> profile_;
};

// Rows of a query on a fresh connection, each row's columns joined by '|'.
inline std::vector<std::string> queryRows(const std::string& dbPath, const std::string& sql) {
    xsqlite::DatabaseConn conn{tools::FilePath(dbPath)};
    xsqlite::PooledStatement statement(conn, sql);
    std::vector<std::string> rows;
    while (statement->fetch()) {
        std::string row;
        for (int c = 0; c < statement->getColumnCount(); ++c) row += (c ? "|" : "") + statement->getColumnStringData(c);
        rows.push_back(row);
    }
    return rows;
}

inline std::string queryOne(const std::string& dbPath, const std::string& sql) {
    const std::vector<std::string> rows = queryRows(dbPath, sql);
    return rows.empty() ? std::string() : rows.front();
}

// A page over the sink and the users, with the configuration's Debug keys.
struct TestPage {
    TestPage() {
        page.sink = &sink;
        page.adminConfig = &config;
        page.freeSpace = [](const std::string&, uint64_t& bytes) {
            bytes = 1ull << 50;
            return true;
        };
    }
    void select(std::initializer_list<TestUser*> chosen) {
        page.selectedUsers.clear();
        for (TestUser* user : chosen) page.selectedUsers.push_back(&user->profile());
    }
    RecordingSink sink;
    config::IniFileStore config;
    admin::ArchivePageState page;
};

}  // namespace admin_test
