/*
 * Reads a control string in one pass from left to right, with a single position that every number
 * and separator moves forward. The values collect in a local object that is handed over only once
 * the closing marker has matched.
 */
#include "i18n/controlString.h"

namespace i18n {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the run of digits at pos; false when there is none or it does not
// fit in a signed 32-bit number.
bool readNumber(std::string_view text, size_t& pos, int32_t& value) {
    if (pos >= text.size() || !isDigit(text[pos])) return false;
    int64_t v = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        // The limit is checked after each digit, so the 64-bit value cannot overflow however long
        // the run is.
        v = v * 10 + (text[pos] - '0');
        if (v > INT32_MAX) return false;
        ++pos;
    }
    value = static_cast<int32_t>(v);
    return true;
}

}  // namespace

int32_t ControlString::select(int32_t index) const {
    auto it = targets.find(index);
    return it == targets.end() ? defaultId : it->second;
}

std::string ControlString::pairsText() const {
    std::string out;
    for (const auto& [key, target] : targets) {
        if (!out.empty()) out += " ; ";
        out += std::to_string(key) + "=>" + std::to_string(target);
    }
    return out;
}

bool parseControlString(std::string_view text, ControlString& result) {
    if (text.size() <= 6 || text.substr(0, 3) != "[*:" || text.substr(text.size() - 3) != ":*]") return false;
    ControlString parsed;
    size_t pos = 3;
    if (!readNumber(text, pos, parsed.defaultId) || parsed.defaultId == 0) return false;
    if (pos >= text.size() || text[pos] != ':') return false;
    ++pos;
    while (pos < text.size() && isDigit(text[pos])) {
        int32_t key = 0, target = 0;
        if (!readNumber(text, pos, key)) return false;
        if (pos >= text.size() || text[pos] != '>') return false;
        ++pos;
        if (!readNumber(text, pos, target) || target == 0) return false;
        if (pos >= text.size() || text[pos] != ':') return false;
        ++pos;
        parsed.targets.emplace(key, target);
    }
    // The last number's colon is already consumed, so exactly "*]" must remain. "[*:10:1>11:*]"
    // gives default 10 and the pair 1 to 11: select(1) returns 11 and select(2) returns 10.
    if (text.substr(pos) != "*]") return false;
    result = std::move(parsed);
    return true;
}

}  // namespace i18n
