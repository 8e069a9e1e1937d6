/*
 * Passes every lookup to an inner bundle opened on the program's own handle, which makes it read
 * the built-in table. The inner bundle exists only between doOpen() and doClose().
 */
#include "i18n/exeResourceBundle.h"

#include "i18n/language.h"

namespace i18n {

ExeResourceBundle::ExeResourceBundle(std::string name) : ResourceBundle(std::move(name)) {}

ExeResourceBundle::~ExeResourceBundle() { close(); }

void ExeResourceBundle::doOpen(const std::string& path, void*) {
    CThreadSafetyExLock guard(&lock_);
    inner_ = std::make_unique<DllResourceBundle>(nameRef());
    inner_->open(path, programModuleHandle());
}

void ExeResourceBundle::doClose() {
    CThreadSafetyExLock guard(&lock_);
    if (inner_) {
        inner_->close();
        inner_.reset();
    }
}

bool ExeResourceBundle::getStringResource(int32_t id, std::string& text) {
    CThreadSafetyExSharedLock guard(&lock_);
    return inner_ && inner_->getStringResource(id, text);  // a closed bundle has no texts
}

bool ExeResourceBundle::getIndexedStringResource(int32_t id, int32_t index, std::string& text) {
    // Held during the inner call too, so that doClose() cannot destroy the inner bundle in the
    // middle of a lookup.
    CThreadSafetyExSharedLock guard(&lock_);
    return inner_ && inner_->getIndexedStringResource(id, index, text);
}

}  // namespace i18n
