#include "uiLib/resourceTable.h"

#include "xlog/messageLog.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace uiLib {

namespace {

template <class Map>
typename Map::mapped_type::element_type* find(const Map& map, int32_t id, bool logMissing, const char* kind) {
    auto it = map.find(id);
    if (it != map.end()) return it->second.get();
    if (logMissing) XLOG_ALWAYS() << "No " << kind << " resource " << id << std::endl;
    return nullptr;
}

}  // namespace

ResourceTable& ResourceTable::instance() {
    static ResourceTable* table = new ResourceTable;  // used by static registrations and at exit
    return *table;
}

void ResourceTable::addDialog(DialogTemplate tmpl) {
    std::unique_lock lock(mutex_);
    int32_t id = tmpl.id;
    if (dialogs_.count(id)) {
        // Two modules of one program gave their dialogs the same id: one of
        // them would open with the other's controls. Said and ended at the
        // program's start (registrations run before main), so that no run
        // and no test of that program gets past it.
        std::fprintf(stderr, "Two dialog templates are registered with the id %d.\n", static_cast<int>(id));
        std::abort();
    }
    dialogs_[id] = std::make_shared<const DialogTemplate>(std::move(tmpl));
}

void ResourceTable::addBitmap(int32_t id, std::string bytes) {
    std::unique_lock lock(mutex_);
    bitmaps_[id] = std::make_shared<const std::string>(std::move(bytes));
}

void ResourceTable::addIcon(int32_t id, std::string bytes) {
    std::unique_lock lock(mutex_);
    icons_[id] = std::make_shared<const std::string>(std::move(bytes));
}

void ResourceTable::removeDialog(int32_t id) {
    std::unique_lock lock(mutex_);
    dialogs_.erase(id);
}

const DialogTemplate* ResourceTable::findDialog(int32_t id, bool logMissing) const {
    std::shared_lock lock(mutex_);
    return find(dialogs_, id, logMissing, "dialog template");
}

const std::string* ResourceTable::findBitmap(int32_t id, bool logMissing) const {
    std::shared_lock lock(mutex_);
    return find(bitmaps_, id, logMissing, "bitmap");
}

const std::string* ResourceTable::findIcon(int32_t id, bool logMissing) const {
    std::shared_lock lock(mutex_);
    return find(icons_, id, logMissing, "icon");
}

}  // namespace uiLib
