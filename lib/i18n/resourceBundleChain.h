#pragma once
// A module's resource bundle chain: the ordered bundles asked in turn for a
// string id. It fills itself on first use for the interface language: a
// LANG file, then a language library, when the first folder that has
// either is found, and always the program's own string table last.

#include "i18n/language.h"
#include "misc/threadSafety.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace i18n {

class ResourceBundle;
class DllResourceBundle;
class LangFileResourceBundle;

class ResourceBundleChain {
public:
    explicit ResourceBundleChain(std::string name);
    // Deletes every bundle.
    virtual ~ResourceBundleChain();
    ResourceBundleChain(const ResourceBundleChain&) = delete;
    ResourceBundleChain& operator=(const ResourceBundleChain&) = delete;

    // Fills an empty chain; see the file comment.
    virtual void autoLoadBundles();
    // There are no framework extension modules here: always null (after
    // filling the chain).
    virtual void* getAfxExtensionModule();
    // The chain owns the bundle from then on and becomes its owner chain.
    virtual void addBundle(ResourceBundle* bundle, bool atFront);
    // Takes the bundle out without deleting it; the caller owns it again.
    // A bundle that is not in the list changes nothing.
    virtual void removeBundle(ResourceBundle* bundle);
    virtual void removeAllBundles();
    // The first bundle's text of id; false (text unchanged) when none has
    // it. bundle, when given, receives the bundle that answered.
    virtual bool loadString(int32_t id, std::string& text, ResourceBundle** bundle = nullptr);
    virtual bool loadIndexedString(int32_t id, int32_t index, std::string& text, ResourceBundle** bundle = nullptr);
    // Looks for "<module>.<lang>.so" in folder; true when it is a language
    // library (and receiver, when given, holds its bundle).
    virtual bool loadDllBundle(const std::string& folder, const std::string& languageId,
                               std::unique_ptr<DllResourceBundle>* receiver);
    // Looks for "<module>.<lang>.lang", else "<chain>.<lang>.lang", in
    // folder; true when it declares itself a LANG file.
    virtual bool loadLangFileBundle(const std::string& folder, const std::string& languageId,
                                    std::unique_ptr<LangFileResourceBundle>* receiver);

    std::string getName() const;
    // The bundles in the order they are asked (for inspection; the chain
    // keeps owning them).
    std::vector<ResourceBundle*> getBundles() const;

private:
    mutable CThreadSafetyEx lock_;
    std::string name_;
    std::vector<ResourceBundle*> bundles_;
    // bundles_.size(), written under the exclusive lock: lets a lookup see
    // a filled chain without taking the lock once more.
    std::atomic<size_t> bundleCount_{0};
};

// Loads a language library or pack only when its file is owned by root or
// by us and nobody else may write it (checked and loaded through one open
// descriptor); null when refused or not loadable.
void* openTrustedLanguageLibrary(const std::string& path);

// Lets the misc and xlog modules' texts (ids 10000 to 10199) be translated
// through chains "log" and "misc". Done before main whenever this module is
// linked in; calling it again does no harm.
void installLowerModuleStrings();
// The chain of those ids ("log" for 10000-10099, "misc" for 10100-10199),
// null for any other id.
ResourceBundleChain* lowerModuleChain(int32_t id);

}  // namespace i18n
