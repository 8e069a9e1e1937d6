#pragma once
// A text kept in one block of exactly its length, and no block at all when
// empty. For names and paths held by each of thousands of objects (every
// channel, its file's store): a std::string costs thirty-two bytes in the
// object where this costs eight, and its block's room is rounded up.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace misc {

class ExactText {
public:
    ExactText() = default;
    explicit ExactText(std::string_view text) { assign(text); }
    ExactText(const ExactText& other) : ExactText(other.view()) {}
    ExactText& operator=(const ExactText& other) {
        if (this != &other) assign(other.view());
        return *this;
    }
    ExactText(ExactText&&) noexcept = default;
    ExactText& operator=(ExactText&&) noexcept = default;

    // text may lie in the block it replaces. A text of 4 GB or more keeps
    // its first 4 GB less a byte.
    void assign(std::string_view text) {
        std::unique_ptr<char[]> block;
        if (!text.empty()) {
            const uint32_t size = static_cast<uint32_t>(std::min<size_t>(text.size(), UINT32_MAX));
            block = std::make_unique_for_overwrite<char[]>(sizeof size + size);
            std::memcpy(block.get(), &size, sizeof size);
            std::memcpy(block.get() + sizeof size, text.data(), size);
        }
        block_ = std::move(block);
    }
    std::string_view view() const {
        if (!block_) return {};
        uint32_t size;
        std::memcpy(&size, block_.get(), sizeof size);
        return {block_.get() + sizeof size, size};
    }
    std::string str() const { return std::string(view()); }
    bool empty() const { return !block_; }

private:
    std::unique_ptr<char[]> block_;
};

}  // namespace misc
