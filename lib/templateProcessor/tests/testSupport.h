#pragma once
// Small processors and a render helper shared by the template tests.

#include <sstream>
#include <string>
#include <string_view>

#include "templateProcessor/templateProcessor.h"

namespace tp_test {

// A processor with one REPEAT block "Items" of a settable length.
class ItemsProcessor : public templateProcessor::TemplateProcessor {
public:
    explicit ItemsProcessor(int count = 3, uint32_t flags = 0)
        : TemplateProcessor(blocks, flags, nullptr), count(count) {}

    int count;
    int ended = 0;

    void endRepeatItem(std::string_view, int) override { ++ended; }

private:
    static bool items(TemplateProcessor& p, int index) { return index <= static_cast<ItemsProcessor&>(p).count; }
    static inline const templateProcessor::RepeatBlock blocks[] = {{"Items", items}, {nullptr, nullptr}};
};

inline std::string render(templateProcessor::TemplateProcessor& p, std::string_view text,
                          templateProcessor::OutputKind kind = nullptr) {
    std::ostringstream out;
    p.run(text, kind, out);
    return out.str();
}

}  // namespace tp_test
