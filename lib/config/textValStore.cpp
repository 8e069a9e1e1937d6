// The configuration forms of typed text values: one key holding the stored
// text form.

#include "config/store.h"
#include "tools/textVal.h"

namespace tools {

void TextVal::save(config::Store& store, std::string_view section, std::string_view key) const {
    store.setString(section, key, serialise());
}

void TextVal::load(config::Store& store, std::string_view section, std::string_view key) {
    parse(store.getString(section, key, std::string()));
}

}  // namespace tools
