// Entities configured in section "SGML Entities": each key names an entity
// and its value gives the character, by number or as the character itself.

#include "config/store.h"
#include "tools/sgml.h"

#include <string>
#include <vector>

namespace sgml {

void loadEntityDefinitions(config::Store& store) {
    config::ReadLockedStoreSection section(store, "SGML Entities");
    if (!section) return;
    std::vector<std::string> names;
    section->getKeyNames(names);
    CThreadSafetyExLock guard(&entityTableLock(), __FILE__, __LINE__);
    for (const std::string& name : names) addEntityDefinition(name, section->getString(name, std::string()));
}

}  // namespace sgml
