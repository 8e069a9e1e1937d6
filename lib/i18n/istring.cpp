/*
 * Turns a numeric string id into text by asking a bundle chain or a single bundle, then fills the
 * text's numbered placeholders on request. A failed lookup does not throw: the constructor builds
 * a message and hands it to reportIstringError. The format overloads all end in formatArgs, which
 * runs formatMessage over the current text and replaces it. Whether a report is shown depends on
 * two process-wide flags, filled from the registry at the first report or by setShowIstringAlerts.
 * Ids registered by IstringGuard objects gather in one set, which checkIstringGuards later loads
 * one by one.
 */
#include "i18n/istring.h"

#include "i18n/language.h"
#include "i18n/resourceBundle.h"
#include "i18n/resourceBundleChain.h"
#include "platform/messageBox.h"
#include "platform/registry.h"
#include "xlog/messageLog.h"

#include <atomic>
#include <set>
#include <sstream>

namespace i18n {

namespace {

// Read and written without a lock: two threads making the first report at
// once both read the same registry value.
std::atomic<bool> showAlerts{false};
// False until the switch has been read or set; while it is false, the next report goes to the
// registry.
std::atomic<bool> showAlertsRead{false};

MessageGroup guardGroup("IstringGuards", "The start-up check of chosen string ids");

using GuardSet = std::set<std::pair<const ResourceBundleChain*, int32_t>>;

// The set is created at the first call, so a guard in any source file can register during static
// initialisation, whatever order the files are initialised in.
GuardSet& guards() {
    static GuardSet* set = new GuardSet;  // filled by static objects, never emptied
    return *set;
}

template <class T>
std::string decimal(T value) {
    // A new stream takes the global C++ locale, so digit grouping follows that; under the default
    // "C" locale 1234567 gives "1234567".
    std::ostringstream os;
    os << value;
    return os.str();
}

std::string loadFailure(int32_t id) { return "Can't load string resource: id=" + std::to_string(id); }

std::string indexedFailure(int32_t id, int32_t index) {
    return "Can't load indexed string resource: id=" + std::to_string(id) + " ; indexVal=" + std::to_string(index);
}

// Each failure on the way (no key, no value, another type or size) counts as off.
bool readAlertSwitch() {
    const platform::Registry registry = platform::Registry::currentUser();
    if (registry.openKey(kLanguageKey) != platform::kErrorSuccess) return false;
    unsigned char value[4] = {};
    uint32_t size = sizeof value;
    uint32_t type = platform::kRegNone;
    if (registry.queryValue(kLanguageKey, "ShowIstringAlerts", &type, value, &size) != platform::kErrorSuccess)
        return false;
    if (type != platform::kRegDword || size != 4) return false;
    // Or-ing the bytes tests for non-zero without caring about byte order: 00 01 00 00 gives 1, so
    // the alerts are on.
    return (value[0] | value[1] | value[2] | value[3]) != 0;
}

}  // namespace

istringBase::istringBase(int32_t id, ResourceBundleChain& chain) : id_(id), indexed_(false) {
    if (!chain.loadString(id, *this)) reportIstringError(loadFailure(id));
}

// indexed_ tells how the text was asked for, not whether it was found; it stays true after a
// failed lookup.
istringBase::istringBase(int32_t id, ResourceBundleChain& chain, int32_t index) : id_(id), indexed_(true) {
    if (!chain.loadIndexedString(id, index, *this)) reportIstringError(indexedFailure(id, index));
}

// getString writes into the std::string base of this object and leaves it alone on failure, so a
// missing id yields an empty string.
istringBase::istringBase(int32_t id, ResourceBundle& bundle) : id_(id), indexed_(false) {
    if (!bundle.getString(id, *this)) reportIstringError(loadFailure(id));
}

istringBase::istringBase(int32_t id, ResourceBundle& bundle, int32_t index) : id_(id), indexed_(true) {
    if (!bundle.getIndexedString(id, index, *this)) reportIstringError(indexedFailure(id, index));
}

istringBase::~istringBase() = default;

// The result is built apart and swapped in last, because formatMessage reads the current text
// through a view. Placeholders are used up by the call: format("A") turns "%1 of %2" into "A of
// %2", and a later format("B") leaves "%2", since it has only one argument. A second call also
// scans what the first one inserted.
const std::string& istringBase::formatArgs(const char* const* args, size_t count) {
    std::string out = formatMessage(*this, args, count);
    swap(out);
    return *this;
}

// The pointers stay valid because the parameters outlive the call. Arguments travel as C strings,
// so one with an embedded NUL is cut there.
const std::string& istringBase::format(const std::string& a1) {
    const char* args[] = {a1.c_str()};
    return formatArgs(args, 1);
}
const std::string& istringBase::format(const std::string& a1, const std::string& a2) {
    const char* args[] = {a1.c_str(), a2.c_str()};
    return formatArgs(args, 2);
}
const std::string& istringBase::format(const std::string& a1, const std::string& a2, const std::string& a3) {
    const char* args[] = {a1.c_str(), a2.c_str(), a3.c_str()};
    return formatArgs(args, 3);
}
const std::string& istringBase::format(const std::string& a1, const std::string& a2, const std::string& a3,
                                       const std::string& a4) {
    const char* args[] = {a1.c_str(), a2.c_str(), a3.c_str(), a4.c_str()};
    return formatArgs(args, 4);
}
const std::string& istringBase::format(const std::string& a1, const std::string& a2, const std::string& a3,
                                       const std::string& a4, const std::string& a5) {
    const char* args[] = {a1.c_str(), a2.c_str(), a3.c_str(), a4.c_str(), a5.c_str()};
    return formatArgs(args, 5);
}
// The number overloads supply a single argument and so fill only "%1".
const std::string& istringBase::format(int value) { return format(decimal(value)); }
const std::string& istringBase::format(long value) { return format(decimal(value)); }
const std::string& istringBase::format(long long value) { return format(decimal(value)); }
const std::string& istringBase::format(unsigned int value) { return format(decimal(value)); }
const std::string& istringBase::format(unsigned long value) { return format(decimal(value)); }
const std::string& istringBase::format(unsigned long long value) { return format(decimal(value)); }
const std::string& istringBase::format(const std::exception& e) { return format(std::string(e.what())); }
const std::string& istringBase::formatInAngleBrackets(const std::string& s) {
    return format(std::string("<") + s + ">");
}

// One pass from left to right, with i on the last character consumed whenever the loop steps on.
// With the single argument "x", the text "%1: %5%%" gives "x: %5%".
std::string formatMessage(std::string_view text, const char* const* args, size_t count) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%' || i + 1 >= text.size()) {
            out += c;  // a '%' at the very end stays as written
            continue;
        }
        const char next = text[i + 1];
        if (next >= '1' && next <= '9') {
            size_t j = i + 1;
            unsigned number = static_cast<unsigned>(next - '0');
            // A second digit is taken whenever there is one: "%12" means argument 12, not argument
            // 1 followed by "2", and "%123" is argument 12 followed by "3".
            if (j + 1 < text.size() && text[j + 1] >= '0' && text[j + 1] <= '9') {
                number = number * 10 + static_cast<unsigned>(text[j + 1] - '0');
                ++j;
            }
            // number is at least 1 here, so number - 1 cannot wrap. A null array or a null entry
            // is treated like an argument that was not given.
            if (number <= count && args && args[number - 1])
                out += args[number - 1];
            else
                out.append(text.substr(i, j + 1 - i));  // no such argument: left as written
            i = j;
            continue;
        }
        ++i;
        switch (next) {
            // Everything after "%0" is dropped: "a%0b" gives "a". "%01" ends the text too, since a
            // placeholder number cannot start with 0.
            case '0':
                return out;
            case 'n':
                out += "\r\n";
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            default:  // "%%", "%.", "%!", "% " and any other character: the character itself
                out += next;
                break;
        }
    }
    return out;
}

void setShowIstringAlerts(bool on) {
    // The value goes in before the flag, so a thread that sees the flag set also sees this value
    // and not the old one.
    showAlerts.store(on);
    showAlertsRead.store(true);
}

void reportIstringError(const std::string& message) {
    if (!showAlertsRead.load()) {
        // The flag is raised, with the switch off, before the registry is read. A report that
        // arrives during the read then shows nothing instead of starting another read, which also
        // rules out endless recursion.
        showAlerts.store(false);
        showAlertsRead.store(true);
        showAlerts.store(readAlertSwitch());
    }
    if (showAlerts.load()) platform::showMessageBox("Rivno istring error", message, platform::MessageBoxIcon::None);
}

// Only the chain's address is kept, so the chain must still exist when checkIstringGuards runs.
// The same pair entered twice is loaded once.
IstringGuard::IstringGuard(ResourceBundleChain& chain, int32_t id) {
    if (id > 0) guards().emplace(&chain, id);
}

void checkIstringGuards() {
    for (const auto& [chain, id] : guards()) {
        // The set holds const pointers, but each came from the non-const reference given to
        // IstringGuard.
        ResourceBundleChain& c = *const_cast<ResourceBundleChain*>(chain);
        XLOG(guardGroup) << "Checking istring guard: moduleId=" << c.getName() << "..." << std::endl;
        // Constructed only for its effect: the constructor looks the id up and reports a failure,
        // and the loop goes on with the next id.
        istringBase check(id, c);
    }
}

namespace internal {

void forgetShowIstringAlerts() {
    showAlerts.store(false);
    showAlertsRead.store(false);
}

}  // namespace internal

}  // namespace i18n
