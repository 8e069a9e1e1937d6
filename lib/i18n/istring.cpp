#include "i18n/istring.h"

#include "i18n/resourceBundleChain.h"
#include "platform/messageBox.h"

#include <atomic>
#include <sstream>

namespace i18n {

namespace {

std::atomic<bool> showAlerts{false};

template <class T>
std::string decimal(T value) {
    std::ostringstream os;
    os << value;
    return os.str();
}

}  // namespace

istringBase::istringBase(int32_t id, ResourceBundleChain& chain) : id_(id), indexed_(false) {
    if (!chain.loadString(id, *this)) reportIstringError("Can't load string resource: id=" + std::to_string(id));
}

istringBase::istringBase(int32_t id, ResourceBundleChain& chain, int32_t index) : id_(id), indexed_(true) {
    if (!chain.loadIndexedString(id, index, *this))
        reportIstringError("Can't load indexed string resource: id=" + std::to_string(id) +
                           " ; indexVal=" + std::to_string(index));
}

istringBase::~istringBase() = default;

const std::string& istringBase::formatArgs(const char* const* args, size_t count) {
    std::string out = formatMessage(*this, args, count);
    swap(out);
    return *this;
}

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
const std::string& istringBase::format(int value) { return format(decimal(value)); }
const std::string& istringBase::format(long value) { return format(decimal(value)); }
const std::string& istringBase::format(long long value) { return format(decimal(value)); }
const std::string& istringBase::format(unsigned int value) { return format(decimal(value)); }
const std::string& istringBase::format(unsigned long value) { return format(decimal(value)); }
const std::string& istringBase::format(unsigned long long value) { return format(decimal(value)); }
const std::string& istringBase::format(const std::exception& e) { return format(std::string(e.what())); }
const std::string& istringBase::formatInAngleBrackets(const std::string& s) { return format("<" + s + ">"); }

std::string formatMessage(std::string_view text, const char* const* args, size_t count) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '%' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        char next = text[i + 1];
        if (next >= '1' && next <= '9') {
            size_t j = i + 1;
            unsigned number = static_cast<unsigned>(next - '0');
            if (j + 1 < text.size() && text[j + 1] >= '0' && text[j + 1] <= '9') {
                number = number * 10 + static_cast<unsigned>(text[j + 1] - '0');
                ++j;
            }
            if (number <= count && args && args[number - 1]) {
                out += args[number - 1];
            } else {
                out.append(text.substr(i, j + 1 - i));  // no such argument: left as written
            }
            i = j;
            continue;
        }
        ++i;
        switch (next) {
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

void setShowIstringAlerts(bool on) { showAlerts.store(on); }

void reportIstringError(const std::string& message) {
    if (showAlerts.load())
        platform::showMessageBox("Rivno istring error", message, platform::MessageBoxIcon::None);
}

}  // namespace i18n
