/*
 * Keeps named statistics in trees: counters, timestamps, timings and values computed on request.
 * The root of each tree owns the one lock for all its nodes, found by walking up the parents,
 * while a separate registry maps full paths to nodes; where both locks are held together, the
 * tree's comes first. Timers put their statistic on a stack of their thread, so that a timer that
 * ends can add its time to the one it ran inside.
 */
#include "tools/stat.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>

#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "tools/words.h"
#include "xlog/messageLog.h"

namespace tools {

namespace {

// Both registries live for the whole process: statistics are static
// objects of many modules, destroyed in no particular order.
struct Registry {
    CThreadSafetyEx lock;
    std::map<std::string, Stat*> byPath;
};

Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

// The elapsed-time statistics whose timers are open on this thread. Each
// thread keeps its own: a process-wide table behind one lock made every
// timer (one per saved item) a point where all threads met.
std::vector<ElapsedTimeStat*>& openTimers() {
    thread_local std::vector<ElapsedTimeStat*> stack;
    return stack;
}

// Keeps sample among the limit first of the ordered samples.
template <class Before>
void keepOrdered(std::vector<float>& samples, float sample, uint32_t limit, Before before) {
    if (samples.size() > limit) samples.resize(limit);
    // A full list drops a sample that does not come before its last one. limit 0 is tested first,
    // since back() needs an element. With the smallest 1, 2, 3 and limit 3, a sample 1.5 goes in
    // second and 3 falls out.
    if (samples.size() == limit && (limit == 0 || !before(sample, samples.back()))) return;
    samples.insert(std::upper_bound(samples.begin(), samples.end(), sample, before), sample);
    if (samples.size() > limit) samples.pop_back();
}

std::atomic<uint32_t> processMaxOutliers{5};

struct CategoryName {
    const char* name;
    int32_t bits;
};
constexpr CategoryName kCategoryNames[] = {
    {"general", kStatGeneral}, {"internal", kStatInternal}, {"search", kStatSearch}, {"chk", kStatChk},
    {"enc", kStatEnc},         {"store", kStatStore},       {"sync", kStatSync},     {"all", kStatAll},
};

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string joinSamples(const std::vector<float>& samples) {
    std::string text;
    for (float sample : samples) {
        if (!text.empty()) text += " , ";
        text += fixed(sample, 3);
    }
    return text;
}

}  // namespace

// mask is written only when each word is known, so a bad list leaves the caller's value as it was.
bool parseStatCategories(const std::string& text, int32_t& mask) {
    std::vector<std::string> words;
    AddSplitWordToStringVector<char> sink(words, true, true);
    splitWords(sink, text, ",", false);
    int32_t bits = 0;
    for (const std::string& word : words) {
        const CategoryName* found = nullptr;
        for (const CategoryName& c : kCategoryNames)
            if (misc::compareNoCaseStr(word, c.name) == 0) found = &c;
        if (!found) return false;
        bits |= found->bits;
    }
    mask = bits;
    return true;
}

// ---------------------------------------------------------------------------
// The base

Stat::Stat(std::string name, int32_t categories, Stat* parent)
    : parent_(parent), name_(std::move(name)), categories_(categories) {
    if (parent_) {
        parent_->addChild(this);
        path_ = parent_->path_ + "/" + name_;
    } else {
        rootLock_ = std::make_unique<CThreadSafetyEx>();
        path_ = "/" + name_;
    }
    Registry& r = registry();
    CThreadSafetyExLock guard(&r.lock);
    r.byPath[path_] = this;
}

Stat::~Stat() {
    // Statistics normally live as long as the process; one that goes
    // earlier must not be found any more.
    {
        Registry& r = registry();
        CThreadSafetyExLock guard(&r.lock);
        auto it = r.byPath.find(path_);
        // A later statistic with the same path takes over the registry entry; it must stay
        // findable when the older one goes.
        if (it != r.byPath.end() && it->second == this) r.byPath.erase(it);
    }
    CThreadSafetyExLock guard(rootLock());
    if (parent_) parent_->children_.erase(this);
    for (Stat* child : children_) child->parent_ = nullptr;
}

// The walk takes no lock itself, so it relies on the ancestors staying alive and linked.
CThreadSafetyEx* Stat::rootLock() const {
    const Stat* s = this;
    while (s->parent_) s = s->parent_;
    return s->rootLock_.get();
}

void Stat::addChild(Stat* child) {
    if (!child) return;
    CThreadSafetyExLock guard(rootLock());
    children_.insert(child);
}

std::set<Stat*> Stat::children() const {
    CThreadSafetyExSharedLock guard(rootLock());
    return children_;
}

bool Stat::hasChildren() const {
    CThreadSafetyExSharedLock guard(rootLock());
    return !children_.empty();
}

Stat* Stat::findChild(const std::string& name) const {
    CThreadSafetyExSharedLock guard(rootLock());
    for (Stat* child : children_)
        if (misc::compareNoCaseStr(child->name_, name) == 0) return child;
    return nullptr;
}

Stat* Stat::findByPath(const std::string& text) {
    // Whatever follows the last '|' is ignored. The path must match exactly in case, unlike the
    // name in findChild.
    size_t bar = text.rfind('|');
    std::string path = bar == std::string::npos ? text : text.substr(0, bar);
    Registry& r = registry();
    CThreadSafetyExSharedLock guard(&r.lock);
    auto it = r.byPath.find(path);
    return it == r.byPath.end() ? nullptr : it->second;
}

void Stat::getRootStats(std::set<Stat*>& roots) {
    Registry& r = registry();
    CThreadSafetyExSharedLock guard(&r.lock);
    for (const auto& [path, stat] : r.byPath)
        if (!stat->parent_) roots.insert(stat);
}

// ---------------------------------------------------------------------------
// Kinds

StatGroup::StatGroup(std::string name, Stat* parent) : Stat(std::move(name), 0, parent) {}

// Returns the child of parent with the composed name, made on demand: base "save", key "type" and
// value "x" give "save@type=x". The lock is held from search to creation, so two threads asking
// for one name get the same object; findChild and the constructor take it again on the same
// thread, so it has to allow that.
ElapsedTimeStat* StatGroup::getElapsedTimeStat(const char* key, Stat* parent, const std::string& baseName,
                                               const std::string& keyValue) {
    if (!parent) return nullptr;
    // Root lock first, then (inside the constructor) the registry's.
    CThreadSafetyExLock guard(parent->rootLock());
    std::string name = baseName;
    if (key && *key) name += std::string("@") + key + "=" + keyValue;
    // Null when a child of that name exists but is of another kind.
    if (Stat* found = parent->findChild(name)) return dynamic_cast<ElapsedTimeStat*>(found);
    // Lives until the process ends, reachable through the registry.
    return new ElapsedTimeStat(name, kStatGeneral, parent);
}

CounterStat::CounterStat(std::string name, int32_t categories, Stat* parent)
    : Stat(std::move(name), categories, parent) {}

void CounterStat::report(StatReport& out) const { out.emplace_back("", std::to_string(count_)); }

void CounterStat::reset() {
    CThreadSafetyExLock guard(rootLock());
    count_ = 0;
}

void CounterStat::increment() {
    CThreadSafetyExLock guard(rootLock());
    ++count_;
}

uint32_t CounterStat::getValue() const {
    CThreadSafetyExSharedLock guard(rootLock());
    return count_;
}

ElapsedTimeStat::ElapsedTimeStat(std::string name, int32_t categories, Stat* parent)
    : Stat(std::move(name), categories, parent) {}

// Reads the fields without locking, so the figures are sure to fit together only if the caller
// holds the tree's lock.
void ElapsedTimeStat::report(StatReport& out) const {
    out.emplace_back("count", std::to_string(count_));
    out.emplace_back("averageElapsedTime", count_ ? fixed(total_ / count_, 5) : "");
    out.emplace_back("minElapsedTimes", joinSamples(smallest_));
    out.emplace_back("maxElapsedTimes", joinSamples(largest_));
    // Time of timers that ran inside is taken out, whatever statistic they belong to: 2 runs of 10
    // seconds in total with 4 nested give (10 - 4) / 2 = 3. The value is empty before the first
    // sample, which avoids a division by zero.
    if (hasChildrenUnlocked())
        out.emplace_back("averageIsolatedElapsedTime", count_ ? fixed((total_ - nestedTotal_) / count_, 5) : "");
}

void ElapsedTimeStat::reset() {
    CThreadSafetyExLock guard(rootLock());
    count_ = 0;
    total_ = 0;
    nestedTotal_ = 0;
    smallest_.clear();
    largest_.clear();
}

void ElapsedTimeStat::addSample(float seconds) {
    CThreadSafetyExLock guard(rootLock());
    ++count_;
    total_ += seconds;
    // Only the number matters and no other data depends on it, so relaxed order is enough. Each
    // sample is offered to both lists, so the first few appear in both.
    limit_ = processMaxOutliers.load(std::memory_order_relaxed);
    keepOrdered(smallest_, seconds, limit_, std::less<float>());
    keepOrdered(largest_, seconds, limit_, std::greater<float>());
}

void ElapsedTimeStat::addNestedTime(double seconds) {
    CThreadSafetyExLock guard(rootLock());
    nestedTotal_ += seconds;
}

uint32_t ElapsedTimeStat::count() const {
    CThreadSafetyExSharedLock guard(rootLock());
    return count_;
}

double ElapsedTimeStat::total() const {
    CThreadSafetyExSharedLock guard(rootLock());
    return total_;
}

double ElapsedTimeStat::nestedTotal() const {
    CThreadSafetyExSharedLock guard(rootLock());
    return nestedTotal_;
}

std::vector<float> ElapsedTimeStat::smallestSamples() const {
    CThreadSafetyExSharedLock guard(rootLock());
    return smallest_;
}

std::vector<float> ElapsedTimeStat::largestSamples() const {
    CThreadSafetyExSharedLock guard(rootLock());
    return largest_;
}

// Applies to each statistic from its next sample; until then its lists keep their length.
void ElapsedTimeStat::setMaxOutliers(uint32_t count) { processMaxOutliers.store(count); }

uint32_t ElapsedTimeStat::maxOutliers() { return processMaxOutliers.load(); }

TimestampStat::TimestampStat(std::string name, int32_t categories, Stat* parent)
    : Stat(std::move(name), categories, parent) {}

void TimestampStat::report(StatReport& out) const { out.emplace_back("", std::to_string(value_)); }

void TimestampStat::setValue(int64_t value) {
    CThreadSafetyExLock guard(rootLock());
    value_ = value;
}

int64_t TimestampStat::getValue() const {
    CThreadSafetyExSharedLock guard(rootLock());
    return value_;
}

ProxyStat::ProxyStat(std::string name, ValueFunction function)
    : Stat(std::move(name), kStatGeneral, &rootStatGroup()), function_(function) {}

void ProxyStat::report(StatReport& out) const { out.emplace_back("", getValue()); }

// Calls the function at each request and stores nothing; without a function the value is empty.
std::string ProxyStat::getValue() const { return function_ ? function_() : std::string(); }

StatGroup& rootStatGroup() {
    // Made on first use, so a static statistic in any module finds its parent ready, whatever the
    // order of initialization.
    static StatGroup* group = new StatGroup("rivnoStats", nullptr);
    return *group;
}

// ---------------------------------------------------------------------------
// Timers

ElapsedTimeStatTimer::ElapsedTimeStatTimer(ElapsedTimeStat* stat, const MessageGroup* group)
    : stat_(stat), group_(group) {
    // Without a statistic the timer does nothing, so the null that getElapsedTimeStat may return
    // can be passed in.
    if (!stat_) return;
    std::vector<ElapsedTimeStat*>& stack = openTimers();
    const size_t depth = stack.size();
    stack.push_back(stat_);
    watch_.start();
    if (group_ && group_->enabled())
        XLOG_ALWAYS() << std::string(2 * depth, ' ') << "STATS: "
                      << "Starting '" << stat_->name() << "'..." << std::endl;
}

ElapsedTimeStatTimer::~ElapsedTimeStatTimer() {
    if (!stat_) return;
    float seconds = watch_.stop();
    size_t depth = 0;
    std::vector<ElapsedTimeStat*>& stack = openTimers();
    // Takes off the top entry without checking whose it is, so timers must end on the thread that
    // started them and in reverse order, as scoped objects do.
    if (!stack.empty()) stack.pop_back();
    if (!stack.empty()) {
        // The whole time goes to the directly enclosing timer only. With A around B around C, C's
        // time is added to B, and B's, which includes C's, to A; adding C's to A as well would
        // count it twice.
        stack.back()->addNestedTime(seconds);
        depth = stack.size();
    }
    stat_->addSample(seconds);
    if (group_ && group_->enabled())
        XLOG_ALWAYS() << std::string(2 * depth, ' ') << "STATS:"
                      << " '" << stat_->name() << "' completed: " << seconds << " seconds" << std::endl;
}

}  // namespace tools
