#pragma once
// Named categories of log output, switched on and off by name while the
// program runs. Modules declare them as static objects; all start off.

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <string>

class MessageGroup {
public:
    MessageGroup(const char* name, const char* description = "");
    ~MessageGroup();
    MessageGroup(const MessageGroup&) = delete;
    MessageGroup& operator=(const MessageGroup&) = delete;

    int32_t id() const { return id_; }
    const std::string& name() const { return name_; }
    const std::string& description() const { return description_; }

    // The one test every logging statement makes.
    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    static bool isEnabled(const MessageGroup& group) { return group.enabled(); }
    static void setEnabled(MessageGroup& group, bool on);

    static void setAllEnabled(bool on);
    static MessageGroup* findById(int32_t id);
    static MessageGroup* findByName(const std::string& name);  // case-insensitive
    static bool isEnabledByName(const std::string& name);
    static bool isEnabledById(int32_t id);
    // Switches the groups of a list separated by blanks, "," or ";"; a
    // final "*" switches every group.
    static void setEnabledByName(const std::string& list, bool on);
    static void dumpAll(std::ostream& os, const char* prefix);

private:
    static void registerGroup(MessageGroup* group);
    static void unregisterGroup(MessageGroup* group);

    int32_t id_;
    std::string name_;
    std::string description_;
    std::atomic<bool> enabled_{false};
};

// "[id:name:on]" or "[id:off]" for a group without a name.
std::ostream& operator<<(std::ostream& os, const MessageGroup& group);

namespace xlog::internal {
// The log module's strings (ids 10000 to 10099).
std::string istring(int id);
}  // namespace xlog::internal
