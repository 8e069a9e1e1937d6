#pragma once
// The program's own string table: every module's built-in texts.

#include "i18n/dllResourceBundle.h"

namespace i18n {

class ExeResourceBundle : public ResourceBundle {
public:
    explicit ExeResourceBundle(std::string name);
    ~ExeResourceBundle() override;

protected:
    void doOpen(const std::string& path, void* handle) override;
    void doClose() override;
    bool getStringResource(int32_t id, std::string& text) override;
    bool getIndexedStringResource(int32_t id, int32_t index, std::string& text) override;

private:
    // Has no owner chain, so the program's control strings resolve to the
    // program's own texts.
    std::unique_ptr<DllResourceBundle> inner_;
};

}  // namespace i18n
