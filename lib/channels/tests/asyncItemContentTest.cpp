/*
 * Runs requests that render feed items on worker threads, from creation and start through reading,
 * cancelling and freeing to the sweep of forgotten ones. The fixture installs a renderer that
 * returns a predictable string and a debug store that sets the readers' time-out; both are global
 * hooks and are removed after each test. Tests that depend on an order of events swap in a
 * renderer that waits at a Gate, so the worker stands still while the test cancels, frees or
 * reads. A request is reached by its id once started, but a held request pointer stays usable
 * after the id is gone.
 */
#include "channels/asyncItemContent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/item.h"
#include "config/store.h"
#include "testing/tempDir.h"

namespace channels {
namespace {

using internal::AsyncItemContentRequestPtr;

// Lets the renderer run only as far as the test allows.
class Gate {
public:
    // Opens for good: there is no way to close the gate, so later calls of pass() go straight
    // through.
    void open() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Set under the lock, so that a thread between its check and its sleep in pass() can't
            // miss the change.
            open_ = true;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock<std::mutex> guard(lock_);
        // The condition covers both a spurious wake-up and a gate that was opened before the
        // worker arrived.
        changed_.wait(guard, [&] { return open_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

class AsyncItemContentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is a member of the fixture, so TearDown() must clear the pointer before the
        // fixture goes.
        setAsyncItemContentDebugStore(&debug);
        setAsyncItemContentRenderer([](const AsyncItemContentJob& job) {
            std::string extra;
            // A request made without extra values has a null pointer here.
            if (job.extraValues) {
                auto found = job.extraValues->find("X");
                if (found != job.extraValues->end()) extra = found->second.text();
            }
            // Item 12 with the extra value "+x" gives "12:", the template text and "+x", so one
            // string shows which item, template and values met.
            return std::to_string(job.item->getItemId()) + ":" + *job.templateText + extra;
        });
    }
    void TearDown() override {
        // Renderers and hooks of the tests capture locals by reference and must not stay installed
        // once the test has returned.
        setAsyncItemContentRenderer(nullptr);
        setAsyncItemContentStartedHook(nullptr);
        setAsyncItemContentDebugStore(nullptr);
    }

    // Builds a request without starting it. The two id lists are independent: an item may lack a
    // template, and a template may name an item that isn't there.
    AsyncItemContentRequestPtr make(const std::vector<uint32_t>& itemIds, const std::vector<uint32_t>& withTemplate,
                                    std::unique_ptr<AsyncTemplateValues> extra = nullptr) {
        auto items = std::make_unique<archive::ItemList>(true);
        for (uint32_t id : itemIds) {
            auto item = std::make_unique<archive::Item>();
            item->setItemId(id);
            items->add(std::move(item));
        }
        auto templates = std::make_unique<AsyncItemTemplates>();
        // All the templates share one file holding just "T"; the REPEAT block around it in the
        // results is added by the code under test.
        const std::string path = dir.write("item.tmpl", "T");
        for (uint32_t id : withTemplate) (*templates)[id] = tools::FilePath(path);
        // The numbers 1, 2 and 3 come back in the text of describe(), and the null channel as an
        // empty name.
        return createAsyncItemContentRequest(nullptr, 1, 2, 3, std::move(items), 0, std::move(extra),
                                             std::move(templates));
    }

    // A return from waitForChange() alone doesn't mean that the worker has ended, so the state is
    // checked again each time.
    static void waitForEnd(const AsyncItemContentRequestPtr& request) {
        while (request->isRunning()) request->waitForChange(1000);
    }

    // Answers "no error" when the content is there, so an unexpected success fails the comparison
    // with a readable text.
    static std::string errorOf(int32_t requestId, uint32_t itemId) {
        try {
            getAsyncItemContent(requestId, itemId);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no error";
    }

    config::MemoryStore debug;
    testing_support::TempDir dir;
};

TEST_F(AsyncItemContentTest, RendersItemsWithTemplatesOnly) {
    auto extra = std::make_unique<AsyncTemplateValues>();
    extra->emplace("X", tools::TextVal("+x", tools::textValText));
    int32_t startedId = 0;
    // startedId is compared right after the start without any wait, so the hook has to run within
    // startAsyncItemContentRequest().
    setAsyncItemContentStartedHook([&](Channel*, int32_t id) { startedId = id; });
    // Items 10 and 12 have a template, 11 has none, and 99 has a template but no item. Only the
    // first two can give content.
    AsyncItemContentRequestPtr request = make({10, 11, 12}, {10, 12, 99}, std::move(extra));
    const int32_t id = request->getId();
    EXPECT_EQ(internal::findAsyncItemContentRequest(id), nullptr) << "not in the table before it starts";
    startAsyncItemContentRequest(request);
    EXPECT_EQ(startedId, id);
    // The later item is asked for first: the reader waits for it, and the content of 10 stays
    // available afterwards.
    EXPECT_EQ(getAsyncItemContent(id, 12), "12:{%REPEAT% FeedItems}T{%/REPEAT%}+x");
    EXPECT_EQ(getAsyncItemContent(id, 10), "10:{%REPEAT% FeedItems}T{%/REPEAT%}+x");
    waitForEnd(request);
    EXPECT_NE(request->getCompletionTime(), 0);
    // Checked after the worker's end, when an item without content is reported as not found. Both
    // halves of a mismatch, 11 and 99, give the same message.
    EXPECT_EQ(errorOf(id, 11), "Can't find item content: " + std::to_string(id) + "/11");
    EXPECT_EQ(errorOf(id, 99), "Can't find item content: " + std::to_string(id) + "/99");
    freeAsyncItemContentRequest(id);
    EXPECT_EQ(errorOf(id, 10), "Unknown request: reqId=" + std::to_string(id));
    EXPECT_THROW(freeAsyncItemContentRequest(id), std::exception);
    cancelAsyncItemContentRequest(id);  // ignored
    // The id is freed, but this pointer still keeps the request itself alive.
    EXPECT_EQ(request->describe(), "[" + std::to_string(id) + "::1/2/3]");
}

TEST_F(AsyncItemContentTest, EmptyTemplateMapAndFailingRenderer) {
    AsyncItemContentRequestPtr empty = make({1, 2}, {});
    // With no templates the worker renders nothing and still ends normally, so the wait below
    // returns.
    startAsyncItemContentRequest(empty);
    waitForEnd(empty);
    EXPECT_EQ(errorOf(empty->getId(), 1), "Can't find item content: " + std::to_string(empty->getId()) + "/1");
    freeAsyncItemContentRequest(empty->getId());

    // The worker stops at the item whose template cannot be read; what it
    // rendered before stays available.
    AsyncItemContentRequestPtr broken = make({1, 2, 3}, {1, 3});
    (broken->itemTemplates())[2] = tools::FilePath(dir.file("missing.tmpl"));
    // The map is altered before the start, while no worker reads it. Item 1 is rendered, item 2
    // fails on the missing file, and item 3 is never reached although its template is good.
    startAsyncItemContentRequest(broken);
    waitForEnd(broken);
    EXPECT_EQ(getAsyncItemContent(broken->getId(), 1), "1:{%REPEAT% FeedItems}T{%/REPEAT%}");
    EXPECT_EQ(errorOf(broken->getId(), 3), "Can't find item content: " + std::to_string(broken->getId()) + "/3");
    freeAsyncItemContentRequest(broken->getId());
}

TEST_F(AsyncItemContentTest, WaitingReaderAndTimeOut) {
    Gate gate;
    setAsyncItemContentRenderer([&](const AsyncItemContentJob& job) {
        gate.pass();
        return std::to_string(job.item->getItemId());
    });
    AsyncItemContentRequestPtr request = make({5, 6}, {5, 6});
    const int32_t id = request->getId();
    startAsyncItemContentRequest(request);

    // The gate is closed, so nothing can be rendered yet and a limit of 0 fails at once.
    debug.setInt("Debug", "GetAsyncItemContentTimeout", 0);
    EXPECT_EQ(errorOf(id, 6), "Timed out getting async item content: " + std::to_string(id) + "/6");

    // With -1 the reader waits until the content comes. It needs its own thread, because this one
    // has to open the gate.
    debug.setInt("Debug", "GetAsyncItemContentTimeout", -1);
    std::string got;
    std::thread reader([&] { got = getAsyncItemContent(id, 6); });
    // Item 6 is the second in the list, so the worker has to pass the gate for item 5 first.
    gate.open();
    reader.join();
    EXPECT_EQ(got, "6");
    freeAsyncItemContentRequest(id);
}

TEST_F(AsyncItemContentTest, CancelStopsBeforeTheNextItemAndRemovesTheRequest) {
    Gate gate;
    std::atomic<int> rendered{0};
    setAsyncItemContentRenderer([&](const AsyncItemContentJob&) {
        gate.pass();
        ++rendered;
        return std::string("c");
    });
    AsyncItemContentRequestPtr request = make({1, 2, 3}, {1, 2, 3});
    const int32_t id = request->getId();
    startAsyncItemContentRequest(request);
    // Cancelled while the gate is closed, so the worker can't have finished an item yet.
    cancelAsyncItemContentRequest(id);
    gate.open();
    waitForEnd(request);
    // Either the worker had already entered the renderer for item 1 and finishes it (1), or it saw
    // the cancel before that (0). Items 2 and 3 are not rendered.
    EXPECT_LE(rendered.load(), 1);
    EXPECT_EQ(errorOf(id, 1), "Unknown request: reqId=" + std::to_string(id));
}

// The creator frees what it asked for whether the cancelled worker ended
// before the free or after it; a second free still fails.
TEST_F(AsyncItemContentTest, FreeAfterCancelSucceedsWhicheverEndsFirst) {
    for (const bool workerEndsFirst : {true, false}) {
        SCOPED_TRACE(workerEndsFirst ? "the worker ends before the free" : "the free comes before the worker's end");
        Gate gate;
        setAsyncItemContentRenderer([&](const AsyncItemContentJob&) {
            gate.pass();
            return std::string("c");
        });
        AsyncItemContentRequestPtr request = make({1, 2}, {1, 2});
        const int32_t id = request->getId();
        startAsyncItemContentRequest(request);
        // The closed gate keeps the worker alive here, so each branch below decides for itself
        // which end comes first.
        cancelAsyncItemContentRequest(id);
        if (workerEndsFirst) {
            gate.open();
            waitForEnd(request);
            EXPECT_EQ(errorOf(id, 1), "Unknown request: reqId=" + std::to_string(id));
            // The id is already unknown to readers, yet the creator's one free still succeeds.
            EXPECT_NO_THROW(freeAsyncItemContentRequest(id));
        } else {
            // The worker still runs behind the gate and must be able to end after its request has
            // been freed.
            EXPECT_NO_THROW(freeAsyncItemContentRequest(id));
            gate.open();
            waitForEnd(request);
        }
        EXPECT_THROW(freeAsyncItemContentRequest(id), std::exception);
        EXPECT_EQ(internal::findAsyncItemContentRequest(id), nullptr);
    }
}

TEST_F(AsyncItemContentTest, ZombiesGoAfterTheirTimeToLive) {
    Gate gate;
    setAsyncItemContentRenderer([&](const AsyncItemContentJob&) {
        gate.pass();
        return std::string("z");
    });
    AsyncItemContentRequestPtr done = make({1}, {1});
    AsyncItemContentRequestPtr running = make({1}, {1});
    // The first request gets a renderer without the gate, because it has to end while the gate
    // stays closed for the second.
    setAsyncItemContentRenderer([](const AsyncItemContentJob&) { return std::string("z"); });
    startAsyncItemContentRequest(done);
    waitForEnd(done);
    setAsyncItemContentRenderer([&](const AsyncItemContentJob&) {
        gate.pass();
        return std::string("z");
    });
    startAsyncItemContentRequest(running);
    // The clean-up takes the current time as an argument, in seconds, so the test counts from here
    // instead of sleeping.
    const int64_t finished = done->getCompletionTime();

    // Nine minutes is within the time to live. This run also starts the check interval that makes
    // the next one do nothing.
    cleanUpZombieAsyncItemContentRequests(finished + 9 * 60);
    EXPECT_NE(internal::findAsyncItemContentRequest(done->getId()), nullptr);
    // Past the time to live, but within the check interval of the last run.
    cleanUpZombieAsyncItemContentRequests(finished + 11 * 60);
    EXPECT_NE(internal::findAsyncItemContentRequest(done->getId()), nullptr);
    // Fourteen minutes is past the time to live and 5 minutes after the run at 9; the call at 11
    // came only 2 minutes after it.
    cleanUpZombieAsyncItemContentRequests(finished + 14 * 60);
    EXPECT_EQ(internal::findAsyncItemContentRequest(done->getId()), nullptr);
    EXPECT_NE(internal::findAsyncItemContentRequest(running->getId()), nullptr) << "a running worker is no zombie";

    gate.open();
    waitForEnd(running);
    // The sweep spared this request, so the test has to free it.
    freeAsyncItemContentRequest(running->getId());
}

// Readers, cancels, frees and the workers' ends in every order.
TEST_F(AsyncItemContentTest, ConcurrentUseIsSafe) {
    debug.setInt("Debug", "GetAsyncItemContentTimeout", 50);
    std::vector<AsyncItemContentRequestPtr> requests;
    for (int n = 0; n < 24; ++n) {
        // Only the odd items have templates, so a request can give 4 contents and reading an even
        // item throws.
        requests.push_back(make({1, 2, 3, 4, 5, 6, 7, 8}, {1, 3, 5, 7}));
        startAsyncItemContentRequest(requests.back());
    }
    std::vector<int32_t> ids;
    for (const auto& request : requests) ids.push_back(request->getId());
    requests.clear();  // the table and the workers own them now

    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < ids.size(); ++i) {
                // Each thread goes through all 24 requests from another start: 0, 5, 10 and 15.
                // Reads, cancels and frees of one id thus fall at different moments.
                const int32_t id = ids[(i + t * 5) % ids.size()];
                for (uint32_t item = 1; item <= 8; ++item) {
                    // Exceptions are expected here: an item without a template, a time-out, or a
                    // request cancelled or freed by another thread.
                    try {
                        getAsyncItemContent(id, item);
                        ++found;
                    } catch (const std::exception&) {
                    }
                }
                // Thread 1 cancels and thread 2 frees each request after reading it; threads 0 and
                // 3 only read.
                if (t == 1) cancelAsyncItemContentRequest(id);
                if (t == 2) {
                    try {
                        freeAsyncItemContentRequest(id);
                    } catch (const std::exception&) {
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Frees whatever thread 2 could not; an id that is already freed throws, which is ignored.
    for (int32_t id : ids) {
        try {
            freeAsyncItemContentRequest(id);
        } catch (const std::exception&) {
        }
    }
    // The number depends on timing, at most 4 threads * 24 requests * 4 items = 384, so only some
    // success is required.
    EXPECT_GT(found.load(), 0);
}

}  // namespace
}  // namespace channels
