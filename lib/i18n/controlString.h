#pragma once
// Indexed (count-dependent) entries: a text "[*:" default ":" then any
// number of key ">" target ":" pairs, then "*]", naming the entries to use
// for an index. A text is a control string only when all of it reads that
// way: ASCII digits, no blanks, default and targets not 0.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace i18n {

struct ControlString {
    int32_t defaultId = 0;
    std::map<int32_t, int32_t> targets;  // key -> target; the first pair of a key wins

    // The target of index, else the default.
    int32_t select(int32_t index) const;
    // "1=>11717 ; 5=>11718", in ascending key order.
    std::string pairsText() const;
};

// False (and result untouched) when text is not a valid control string.
// Numbers that do not fit in 32 bits make it invalid.
bool parseControlString(std::string_view text, ControlString& result);

}  // namespace i18n
