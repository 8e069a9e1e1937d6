#include "i18n/resourceBundleChain.h"

#include "i18n/dllResourceBundle.h"
#include "i18n/exception.h"
#include "i18n/exeResourceBundle.h"
#include "i18n/iniFile.h"
#include "i18n/langFileResourceBundle.h"
#include "i18n/langLibrary.h"
#include "misc/istring.h"
#include "misc/stringHelpers.h"
#include "xlog/messageLog.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <map>
#include <mutex>

namespace i18n {

namespace {

MessageGroup autoLoadGroup("AutoLoadResourceBundles", "How string bundle chains find their translations");

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The file name of the resource module's file without folder and
// extension ("rivno", "libhook").
std::string moduleBaseName() {
    const std::string file = getModuleFilePath(getResourceModule());
    std::string name = file.substr(file.rfind('/') + 1);
    if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    return name;
}

// A language id that names a file rather than a way to another folder.
bool usableLanguageId(const std::string& id) {
    return id.find('/') == std::string::npos && id.find('\0') == std::string::npos && id != "." && id != "..";
}

// Language libraries are code: one found in a folder that others can write
// to must not be run. A library is loaded only when its file is owned by
// root or by us and nobody else may write it. The checks and the loading
// use one open descriptor, so the file cannot be swapped in between; the
// descriptor of every library loaded this way stays open, so that its
// "/proc/self/fd/N" name (by which the loader knows it) never comes to
// mean another file.
void* openTrustedLibrary(const std::string& path) {
    static std::mutex mutex;
    static auto* kept = new std::map<std::pair<dev_t, ino_t>, int>;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != ::geteuid()) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(mutex);
    int useFd = fd;
    auto [it, added] = kept->try_emplace({st.st_dev, st.st_ino}, fd);
    if (!added) {
        ::close(fd);
        useFd = it->second;
    }
    void* handle = ::dlopen(("/proc/self/fd/" + std::to_string(useFd)).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && added) {
        kept->erase(it);
        ::close(fd);
    }
    return handle;
}

}  // namespace

void* openTrustedLanguageLibrary(const std::string& path) { return openTrustedLibrary(path); }

ResourceBundleChain::ResourceBundleChain(std::string name) : name_(std::move(name)) {}

ResourceBundleChain::~ResourceBundleChain() {
    CThreadSafetyExLock guard(&lock_);
    ResourceBundleChain::removeAllBundles();
}

void ResourceBundleChain::autoLoadBundles() {
    if (bundleCount_.load(std::memory_order_acquire) > 0) return;
    {
        CThreadSafetyExSharedLock guard(&lock_);
        if (!bundles_.empty()) return;
    }
    CThreadSafetyExLock guard(&lock_);
    if (!bundles_.empty()) return;
    const std::string languageId = getLanguageId();
    XLOG(autoLoadGroup) << "Auto-loading resource bundles: Dremix=" << languageId << std::endl;

    std::unique_ptr<DllResourceBundle> dll;
    std::unique_ptr<LangFileResourceBundle> langFile;
    // A file found that then cannot be opened counts as not found: a
    // lookup must not fail because a translation vanished.
    auto tryBoth = [&](const std::string& folder) {
        bool found = false;
        try {
            found = loadDllBundle(folder, languageId, &dll);
        } catch (const Exception& e) {
            XLOG(autoLoadGroup) << "- " << e.what() << std::endl;
        }
        try {
            found = loadLangFileBundle(folder, languageId, &langFile) || found;
        } catch (const Exception& e) {
            XLOG(autoLoadGroup) << "- " << e.what() << std::endl;
        }
        return found;
    };
    if (usableLanguageId(languageId)) {
        for (const std::string& folder : getBundleFolders()) {
            XLOG(autoLoadGroup) << "- Checking directory: {" << folder << "}" << std::endl;
            bool found = tryBoth(folder);
            if (!found) {
                std::string sub = folder;
                sub.append("LanguagePacks/").append(languageId).append("/");
                XLOG(autoLoadGroup) << "- Checking directory: {" << sub << "}" << std::endl;
                found = tryBoth(sub);
            }
            if (found) break;
        }
    }
    if (langFile) addBundle(langFile.release(), false);
    if (dll) addBundle(dll.release(), false);
    if (bundles_.empty()) {
        XLOG(autoLoadGroup) << "WARNING: No resource bundles were found!" << std::endl;
    }

    // The own table goes in under the same lock, so no lookup ever sees a
    // chain with the translation but without it.
    std::unique_ptr<ResourceBundle> own;
    if (void* module = getResourceModule()) {
        own = std::make_unique<DllResourceBundle>(name_);
        own->open(std::string(), module);
    } else {
        own = std::make_unique<ExeResourceBundle>(name_);
        own->open(std::string(), nullptr);
    }
    addBundle(own.release(), false);
}

void* ResourceBundleChain::getAfxExtensionModule() {
    autoLoadBundles();
    return nullptr;
}

void ResourceBundleChain::addBundle(ResourceBundle* bundle, bool atFront) {
    if (!bundle) return;
    CThreadSafetyExLock guard(&lock_);
    bundle->chain_ = this;
    if (atFront)
        bundles_.insert(bundles_.begin(), bundle);
    else
        bundles_.push_back(bundle);
    bundleCount_.store(bundles_.size(), std::memory_order_release);
}

void ResourceBundleChain::removeBundle(ResourceBundle* bundle) {
    CThreadSafetyExLock guard(&lock_);
    auto it = std::find(bundles_.begin(), bundles_.end(), bundle);
    if (it != bundles_.end()) bundles_.erase(it);
    bundleCount_.store(bundles_.size(), std::memory_order_release);
}

void ResourceBundleChain::removeAllBundles() {
    CThreadSafetyExLock guard(&lock_);
    for (ResourceBundle* b : bundles_) delete b;
    bundles_.clear();
    bundleCount_.store(0, std::memory_order_release);
}

bool ResourceBundleChain::loadString(int32_t id, std::string& text, ResourceBundle** bundle) {
    autoLoadBundles();
    CThreadSafetyExSharedLock guard(&lock_);
    for (ResourceBundle* b : bundles_) {
        if (b->getString(id, text)) {
            if (bundle) *bundle = b;
            return true;
        }
    }
    return false;
}

bool ResourceBundleChain::loadIndexedString(int32_t id, int32_t index, std::string& text, ResourceBundle** bundle) {
    autoLoadBundles();
    CThreadSafetyExSharedLock guard(&lock_);
    for (ResourceBundle* b : bundles_) {
        if (b->getIndexedString(id, index, text)) {
            if (bundle) *bundle = b;
            return true;
        }
    }
    return false;
}

bool ResourceBundleChain::loadDllBundle(const std::string& folder, const std::string& languageId,
                                        std::unique_ptr<DllResourceBundle>* receiver) {
    const std::string candidate = folder + moduleBaseName() + "." + languageId + ".so";
    if (!isFile(candidate)) return false;
    void* handle = openTrustedLibrary(candidate);
    if (!handle) return false;
    if (!::dlsym(handle, I18N_GET_LANG_ID)) {
        ::dlclose(handle);
        return false;
    }
    if (!receiver) {
        ::dlclose(handle);  // only a probe
        return true;
    }
    XLOG(autoLoadGroup) << "- Loading DLL resource bundle: {" << candidate << "}" << std::endl;
    *receiver = std::make_unique<DllResourceBundle>(name_);
    (*receiver)->openOwned(candidate, handle);
    return true;
}

bool ResourceBundleChain::loadLangFileBundle(const std::string& folder, const std::string& languageId,
                                             std::unique_ptr<LangFileResourceBundle>* receiver) {
    std::string candidate = folder + moduleBaseName() + "." + languageId + ".lang";
    if (!isFile(candidate)) candidate = folder + name_ + "." + languageId + ".lang";
    if (!isFile(candidate)) return false;
    if (misc::compareNoCaseStr(getProfileString(candidate, "Config", "Type", ""), "Rivno LANG file") != 0) return false;
    if (!receiver) return true;
    XLOG(autoLoadGroup) << "- Loading LANG file resource bundle: {" << candidate << "}" << std::endl;
    *receiver = std::make_unique<LangFileResourceBundle>(name_);
    (*receiver)->open(candidate, nullptr);
    return true;
}

std::string ResourceBundleChain::getName() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return name_;
}

std::vector<ResourceBundle*> ResourceBundleChain::getBundles() const {
    CThreadSafetyExSharedLock guard(&lock_);
    return bundles_;
}

// The misc and xlog modules sit below this one and keep their own small
// tables; their texts are translated through chains of their names.
namespace {

ResourceBundleChain& logChain() {
    static ResourceBundleChain* chain = new ResourceBundleChain("log");  // never destroyed
    return *chain;
}

ResourceBundleChain& miscChain() {
    static ResourceBundleChain* chain = new ResourceBundleChain("misc");
    return *chain;
}

// A lookup made while this thread is already inside one (a lock report
// while a chain fills itself, say) gets the built-in text.
thread_local bool inLowerLookup = false;

bool lowerModuleLookup(int id, std::string& text) {
    if (inLowerLookup) return false;
    ResourceBundleChain* chain = lowerModuleChain(id);
    if (!chain) return false;
    inLowerLookup = true;
    bool found = false;
    try {
        found = chain->loadString(id, text);
    } catch (const std::exception&) {
        found = false;  // the lower modules fall back to their own texts
    }
    inLowerLookup = false;
    return found;
}

const bool lowerModuleStringsInstalled = (installLowerModuleStrings(), true);

}  // namespace

ResourceBundleChain* lowerModuleChain(int32_t id) {
    if (id >= 10000 && id < 10100) return &logChain();
    if (id >= 10100 && id < 10200) return &miscChain();
    return nullptr;
}

void installLowerModuleStrings() {
    (void)lowerModuleStringsInstalled;
    misc::setStringLookup(&lowerModuleLookup);
}

}  // namespace i18n
