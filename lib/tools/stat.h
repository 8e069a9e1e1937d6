#pragma once
// In-process measurements: a process-wide tree of named statistics, kept in
// memory only. Modules declare their statistics as static objects; the
// registry they enter is created on first use, so the order in which
// modules start does not matter. Each tree is guarded by its root's lock.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/stopWatch.h"

class CThreadSafetyEx;
class MessageGroup;

namespace tools {

// Category bits of a statistic; its readers select by them.
enum StatCategory : int32_t {
    kStatGeneral = 1,
    kStatInternal = 2,
    kStatSearch = 4,
    kStatChk = 8,
    kStatEnc = 16,
    kStatStore = 32,
    kStatSync = 64,
    kStatAll = 65535,
};

// "general, search" -> 5. Words are cut at commas, trimmed and looked up
// ignoring case ("all" is every bit); an unknown word gives false and
// leaves mask alone. A text without words gives 0.
bool parseStatCategories(const std::string& text, int32_t& mask);

using StatReport = std::vector<std::pair<std::string, std::string>>;

class Stat {
public:
    Stat(const Stat&) = delete;
    Stat& operator=(const Stat&) = delete;
    virtual ~Stat();

    // Appends the statistic's (field name, value) pairs; takes no lock.
    virtual void report(StatReport& out) const = 0;
    virtual void reset() = 0;

    const std::string& name() const { return name_; }
    const std::string& path() const { return path_; }
    int32_t categories() const { return categories_; }
    Stat* parent() const { return parent_; }
    // A copy taken under the root lock.
    std::set<Stat*> children() const;
    bool hasChildren() const;

    // The lock of the statistic's root, which guards the whole tree.
    CThreadSafetyEx* rootLock() const;
    void addChild(Stat* child);
    // The first child, in set order, whose name equals name ignoring case.
    Stat* findChild(const std::string& name) const;

    // The statistic registered under text, cut at its last '|' when it has
    // one ("/a/b/c|field" finds /a/b/c); null when none.
    static Stat* findByPath(const std::string& text);
    static void getRootStats(std::set<Stat*>& roots);

protected:
    Stat(std::string name, int32_t categories, Stat* parent);
    // For report(), whose caller holds the root lock if it needs one.
    bool hasChildrenUnlocked() const { return !children_.empty(); }

private:
    std::unique_ptr<CThreadSafetyEx> rootLock_;  // roots only
    Stat* parent_;
    std::string name_;
    std::string path_;
    int32_t categories_;
    std::set<Stat*> children_;
};

class ElapsedTimeStat;

class StatGroup : public Stat {
public:
    StatGroup(std::string name, Stat* parent);
    void report(StatReport&) const override {}
    void reset() override {}

    // The statistic of one occurrence of a parameterised operation:
    // baseName, or baseName@key=keyValue when a key is given, as a child of
    // parent, found ignoring case or else created (categories general).
    // Null when parent is null or already has a child of that name that is
    // not an elapsed-time statistic.
    static ElapsedTimeStat* getElapsedTimeStat(const char* key, Stat* parent, const std::string& baseName,
                                               const std::string& keyValue);
};

class CounterStat : public Stat {
public:
    CounterStat(std::string name, int32_t categories, Stat* parent);
    void report(StatReport& out) const override;
    void reset() override;
    void increment();
    uint32_t getValue() const;

private:
    uint32_t count_ = 0;
};

class ElapsedTimeStat : public Stat {
public:
    ElapsedTimeStat(std::string name, int32_t categories, Stat* parent);
    void report(StatReport& out) const override;
    void reset() override;
    void addSample(float seconds);
    // Time spent in timers opened inside this statistic's own timers.
    void addNestedTime(double seconds);

    // Copies taken under the root lock.
    uint32_t count() const;
    double total() const;
    double nestedTotal() const;
    std::vector<float> smallestSamples() const;  // smallest first
    std::vector<float> largestSamples() const;   // largest first

    // How many of the smallest and largest samples each statistic keeps;
    // process-wide, 5 until set.
    static void setMaxOutliers(uint32_t count);
    static uint32_t maxOutliers();

private:
    uint32_t count_ = 0;
    double total_ = 0;
    std::vector<float> smallest_;
    std::vector<float> largest_;
    uint32_t limit_ = 5;
    double nestedTotal_ = 0;
};

class TimestampStat : public Stat {
public:
    TimestampStat(std::string name, int32_t categories, Stat* parent);
    void report(StatReport& out) const override;
    void reset() override {}
    void setValue(int64_t value);
    int64_t getValue() const;

private:
    int64_t value_ = 0;
};

// A value computed when it is read. Always a child of the feed engine's
// root group (see rootStatGroup), with categories general.
class ProxyStat : public Stat {
public:
    using ValueFunction = std::string (*)();
    ProxyStat(std::string name, ValueFunction function);
    void report(StatReport& out) const override;
    void reset() override {}
    std::string getValue() const;

private:
    ValueFunction function_;
};

// The root group "rivnoStats" of the feed engine's statistics, created on
// first use. The engine hangs its own statistics below it too; a second
// root of that name would take its place in the registry.
StatGroup& rootStatGroup();

// Times a scope into an elapsed-time statistic. Timers opened inside
// another on the same thread nest: the outer statistic's nested total
// grows by the inner time, and the log lines are indented two blanks per
// level. A null statistic makes the timer do nothing.
class ElapsedTimeStatTimer {
public:
    ElapsedTimeStatTimer(ElapsedTimeStat* stat, const MessageGroup* group);
    ~ElapsedTimeStatTimer();
    ElapsedTimeStatTimer(const ElapsedTimeStatTimer&) = delete;
    ElapsedTimeStatTimer& operator=(const ElapsedTimeStatTimer&) = delete;

private:
    ElapsedTimeStat* stat_;
    const MessageGroup* group_;
    CStopWatch watch_;
};

}  // namespace tools
