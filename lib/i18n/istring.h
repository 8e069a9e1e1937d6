#pragma once
// Localised strings: a narrow string built from a string id through a
// module's resource bundle chain, with numbered placeholders "%1".."%99".

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace i18n {

class ResourceBundleChain;
class ResourceBundle;

class istringBase : public std::string {
public:
    istringBase(int32_t id, ResourceBundleChain& chain);
    istringBase(int32_t id, ResourceBundleChain& chain, int32_t index);
    istringBase(int32_t id, ResourceBundle& bundle);
    istringBase(int32_t id, ResourceBundle& bundle, int32_t index);
    virtual ~istringBase();
    istringBase(const istringBase&) = default;
    istringBase& operator=(const istringBase&) = default;

    int32_t stringId() const { return id_; }
    bool isIndexed() const { return indexed_; }

    // Each fills the placeholders in place and returns the text.
    const std::string& formatArgs(const char* const* args, size_t count);
    const std::string& format(const std::string& a1);
    const std::string& format(const std::string& a1, const std::string& a2);
    const std::string& format(const std::string& a1, const std::string& a2, const std::string& a3);
    const std::string& format(const std::string& a1, const std::string& a2, const std::string& a3,
                              const std::string& a4);
    const std::string& format(const std::string& a1, const std::string& a2, const std::string& a3,
                              const std::string& a4, const std::string& a5);
    const std::string& format(const char* a1) { return format(std::string(a1 ? a1 : "")); }
    const std::string& format(int value);
    const std::string& format(long value);
    const std::string& format(long long value);
    const std::string& format(unsigned int value);
    const std::string& format(unsigned long value);
    const std::string& format(unsigned long long value);
    const std::string& format(const std::exception& e);
    const std::string& formatInAngleBrackets(const std::string& s);

private:
    int32_t id_;
    bool indexed_;
};

// The message formatter of the string texts: "%1".."%99" insert the
// argument of that number (a number beyond the arguments given stays as it
// is, so a bad translation cannot crash the program), "%%" gives "%",
// "%n" CR LF, "%t" a tab, "%r" CR, "%0" ends the output, "%." "%!" "% "
// the character itself. Inserted arguments are not scanned again.
std::string formatMessage(std::string_view text, const char* const* args, size_t count);

// Shows the message in a box when the alert switch is on; never logs. On
// its first use the switch is read from the current user's registry: on
// exactly when the value "ShowIstringAlerts" of key kLanguageKey is a
// REG_DWORD other than 0.
void reportIstringError(const std::string& message);
// Sets the switch; the registry is not consulted afterwards.
void setShowIstringAlerts(bool on);

// Enters (chain, id) into the ids that checkIstringGuards loads; an id of 0
// or less is ignored. Meant for static objects.
class IstringGuard {
public:
    IstringGuard(ResourceBundleChain& chain, int32_t id);
};

// Loads every guarded id once, in the order of chain and id, so that a
// missing one goes through reportIstringError.
void checkIstringGuards();

namespace internal {
// Makes the next report read the registry switch again (tests).
void forgetShowIstringAlerts();
}  // namespace internal

}  // namespace i18n
