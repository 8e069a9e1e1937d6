#pragma once
// The string table of a module: a language library loaded with dlopen, a
// shared library that set itself as the resource module, or the program's
// own table (the built-in table of every module's generated strings).

#include "i18n/controlString.h"
#include "i18n/resourceBundle.h"

#include <map>

namespace i18n {

class DllResourceBundle : public ResourceBundle {
public:
    explicit DllResourceBundle(std::string name);
    ~DllResourceBundle() override;

    // The module whose table is read; null while closed.
    void* getInstance() const;

    // Opens on a library the caller loaded and hands over: the bundle
    // releases it when it closes.
    void openOwned(const std::string& path, void* handle);

protected:
    // Without a handle the library at path is loaded (and owned); with one
    // the handle is used and not released. The program's own handle reads
    // the built-in table.
    void doOpen(const std::string& path, void* handle) override;
    void doClose() override;
    bool getStringResource(int32_t id, std::string& text) override;
    bool getIndexedStringResource(int32_t id, int32_t index, std::string& text) override;

private:
    friend class ExeResourceBundle;

    struct Unloader {
        void operator()(void* handle) const;
    };

    void* module_ = nullptr;
    std::unique_ptr<void, Unloader> owned_;
    bool builtIn_ = false;
    std::unordered_map<int32_t, std::string> table_;
    std::map<int32_t, std::unique_ptr<ControlString>> controls_;
};

}  // namespace i18n
