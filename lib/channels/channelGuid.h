#pragma once
// A channel's GUID held as its 16 bytes when it is in the form the program
// makes (tools::createGuid: 36 upper-case hexadecimal digits and dashes),
// and as its text otherwise (a file edited by hand may hold any text). The
// channel and the channel manager's index each keep one for each of
// thousands of channels: the text's own buffer was 48 bytes more in each.

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace channels {

// The 16 bytes of a GUID in the program's own form.
struct GuidBytes {
    uint64_t high = 0;
    uint64_t low = 0;
    auto operator<=>(const GuidBytes&) const = default;

    // False (out untouched) for any other text, lower-case digits included:
    // two texts are the same GUID only when they are the same text.
    static bool parse(std::string_view text, GuidBytes& out) {
        if (text.size() != 36) return false;
        GuidBytes bytes;
        int digits = 0;
        for (size_t at = 0; at < text.size(); ++at) {
            const char c = text[at];
            if (at == 8 || at == 13 || at == 18 || at == 23) {
                if (c != '-') return false;
                continue;
            }
            uint64_t value;
            if (c >= '0' && c <= '9')
                value = static_cast<uint64_t>(c - '0');
            else if (c >= 'A' && c <= 'F')
                value = static_cast<uint64_t>(c - 'A' + 10);
            else
                return false;
            uint64_t& half = digits < 16 ? bytes.high : bytes.low;
            half = (half << 4) | value;
            ++digits;
        }
        out = bytes;
        return true;
    }

    std::string text() const {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string out;
        out.reserve(36);
        for (int digit = 0; digit < 32; ++digit) {
            if (digit == 8 || digit == 12 || digit == 16 || digit == 20) out += '-';
            const uint64_t half = digit < 16 ? high : low;
            out += kDigits[(half >> (4 * (15 - digit % 16))) & 0xF];
        }
        return out;
    }
};

// One GUID text, empty or not.
class ChannelGuid {
public:
    ChannelGuid() = default;
    ChannelGuid(const ChannelGuid& other) { *this = other; }
    ChannelGuid& operator=(const ChannelGuid& other) {
        if (this != &other) {
            bytes_ = other.bytes_;
            other_ = other.other_ ? std::make_unique<std::string>(*other.other_) : nullptr;
        }
        return *this;
    }

    void assign(std::string_view text) {
        GuidBytes bytes;
        other_.reset();
        bytes_ = GuidBytes{};
        if (text.empty()) return;
        // All bytes 0 stand for no text, so that GUID is kept as its text.
        if (GuidBytes::parse(text, bytes) && bytes != GuidBytes{})
            bytes_ = bytes;
        else
            other_ = std::make_unique<std::string>(text);
    }
    bool empty() const { return !other_ && bytes_ == GuidBytes{}; }
    std::string text() const {
        if (other_) return *other_;
        return empty() ? std::string() : bytes_.text();
    }
    bool operator==(std::string_view text) const {
        if (other_) return *other_ == text;
        if (empty()) return text.empty();
        GuidBytes bytes;
        return GuidBytes::parse(text, bytes) && bytes == bytes_;
    }

private:
    GuidBytes bytes_;
    // Set for a text not in the program's form.
    std::unique_ptr<std::string> other_;
};

// Channels by GUID text, exactly compared: those in the program's form by
// their bytes, any other text by itself.
template <class Value>
class GuidIndex {
public:
    // Null when none.
    Value* find(std::string_view guid) const {
        GuidBytes bytes;
        if (GuidBytes::parse(guid, bytes)) {
            auto it = byBytes_.find(bytes);
            return it != byBytes_.end() ? it->second : nullptr;
        }
        auto it = byText_.find(guid);
        return it != byText_.end() ? it->second : nullptr;
    }
    size_t count(std::string_view guid) const { return find(guid) != nullptr ? 1 : 0; }
    void set(std::string_view guid, Value* value) {
        GuidBytes bytes;
        if (GuidBytes::parse(guid, bytes))
            byBytes_[bytes] = value;
        else
            byText_.insert_or_assign(std::string(guid), value);
    }
    // Only while the GUID's entry holds this value.
    void eraseIfHeldBy(std::string_view guid, const Value* value) {
        GuidBytes bytes;
        if (GuidBytes::parse(guid, bytes)) {
            auto it = byBytes_.find(bytes);
            if (it != byBytes_.end() && it->second == value) byBytes_.erase(it);
            return;
        }
        auto it = byText_.find(guid);
        if (it != byText_.end() && it->second == value) byText_.erase(it);
    }
    size_t size() const { return byBytes_.size() + byText_.size(); }
    void clear() {
        byBytes_.clear();
        byText_.clear();
    }
    // visit(guid text, value) for each entry.
    template <class Visit>
    void forEach(Visit visit) const {
        for (const auto& [bytes, value] : byBytes_) visit(bytes.text(), value);
        for (const auto& [text, value] : byText_) visit(text, value);
    }

private:
    std::map<GuidBytes, Value*> byBytes_;
    std::map<std::string, Value*, std::less<>> byText_;
};

}  // namespace channels
