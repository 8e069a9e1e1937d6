#pragma once
// A translation in an INI text file (a LANG file), its entries found by a
// symbol from a symbol map (".smap") or by the string id itself.

#include "i18n/resourceBundle.h"

namespace i18n {

class LangFileResourceBundle : public ResourceBundle {
public:
    explicit LangFileResourceBundle(std::string name);
    ~LangFileResourceBundle() override;

    std::string getSymbolMapPath() const;
    void setSymbolMapPath(const std::string& path);

protected:
    // Throws i18n::Exception "No such file: " when path is not a file.
    void doOpen(const std::string& path, void* handle) override;
    void doClose() override;
    bool getStringResource(int32_t id, std::string& text) override;
    bool getIndexedStringResource(int32_t id, int32_t index, std::string& text) override;

private:
    std::string symbolMapPath_;
    std::string section_;  // "Module: <name>"
};

}  // namespace i18n
