#pragma once
// The program's resources by numeric id: dialog templates, bitmaps and
// icons (image file bytes: PNG or BMP). Modules register theirs during
// static initialisation; lookups of an id that is in no table answer null
// and log the id.

#include "uiLib/dialogTemplate.h"

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

namespace uiLib {

class ResourceTable {
public:
    static ResourceTable& instance();

    // An id is registered once: a second registration of a dialog id ends
    // the process with a message on standard error.
    void addDialog(DialogTemplate tmpl);
    void addBitmap(int32_t id, std::string bytes);
    void addIcon(int32_t id, std::string bytes);
    void removeDialog(int32_t id);

    // The pointer stays valid until the id is registered again or removed.
    const DialogTemplate* findDialog(int32_t id, bool logMissing = true) const;
    const std::string* findBitmap(int32_t id, bool logMissing = true) const;
    const std::string* findIcon(int32_t id, bool logMissing = true) const;

private:
    mutable std::shared_mutex mutex_;
    std::map<int32_t, std::shared_ptr<const DialogTemplate>> dialogs_;
    std::map<int32_t, std::shared_ptr<const std::string>> bitmaps_;
    std::map<int32_t, std::shared_ptr<const std::string>> icons_;
};

// Registers a template table at start-up: `static RegisterDialog reg{...};`
struct RegisterDialog {
    explicit RegisterDialog(DialogTemplate tmpl) { ResourceTable::instance().addDialog(std::move(tmpl)); }
};

}  // namespace uiLib
