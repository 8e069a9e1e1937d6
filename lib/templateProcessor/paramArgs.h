#pragma once
// The read position over a template text and the parsed arguments of one
// token. Both hand out views into the template text; only arguments that
// held escape characters are copied, once, into a pool shared by the
// cursor and the argument lists parsed from it.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "misc/stringHelpers.h"

namespace templateProcessor {

class TextCursor {
public:
    static constexpr int end = -1;

    explicit TextCursor(std::string_view text) : text_(text) {}

    // The next character, or end at the end of the text or at a byte 0xFF.
    // A 0xFF is stepped over, so that a caller that stops at it can go on
    // reading after it.
    int read() {
        if (pos_ >= text_.size()) return end;
        unsigned char c = static_cast<unsigned char>(text_[pos_++]);
        return c == 0xFF ? end : c;
    }
    // The next character without reading it; end as read() gives it.
    int peek() const {
        if (pos_ >= text_.size()) return end;
        unsigned char c = static_cast<unsigned char>(text_[pos_]);
        return c == 0xFF ? end : c;
    }
    void advance() {
        if (pos_ < text_.size()) ++pos_;
    }
    void back() {
        if (pos_ > 0) --pos_;
    }
    bool atEnd() const { return pos_ >= text_.size(); }

    std::string_view text() const { return text_; }
    std::size_t position() const { return pos_; }
    void setPosition(std::size_t pos) { pos_ = pos < text_.size() ? pos : text_.size(); }

    // Keeps a copy of the text for as long as the cursor or any argument
    // list parsed from it lives.
    std::string_view keep(std::string text);
    const std::shared_ptr<misc::StringPool>& pool() const { return pool_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::shared_ptr<misc::StringPool> pool_;
};

class ParamArgs {
public:
    using ValueMap = std::map<std::string_view, std::string_view, misc::LessNoCase>;

    ParamArgs() = default;
    // Parses a whole text as arguments; no closing '}' is needed. The list
    // is valid while the text is.
    explicit ParamArgs(std::string_view text);
    ParamArgs(const ParamArgs&) = default;
    ParamArgs& operator=(const ParamArgs&) = default;

    // Reads arguments from the cursor up to and including the closing '}',
    // adding them to those already held.
    void parse(TextCursor& cursor);
    // Adds the arguments of a whole text; the text must outlive the list.
    void parseText(std::string_view text);
    // The same with the text's words placed before those already held (its
    // first word then names the value asked for); its values replace
    // values of the same name.
    void prependText(std::string_view text);

    bool hasFlag(std::string_view word) const;
    // False when the name has no value; value may be null.
    bool getValue(std::string_view name, std::string_view* value) const;
    bool getValue(std::string_view name, std::string_view& value) const { return getValue(name, &value); }
    bool getValue(std::string_view name, std::string& value) const {
        std::string_view view;
        if (!getValue(name, &view)) return false;
        value.assign(view);
        return true;
    }
    std::string_view getValueOr(std::string_view name, std::string_view defaultValue) const;
    bool isValue(std::string_view name, std::string_view text) const;
    // The word stays the caller's: it must outlive the list.
    void addBareWord(std::string_view word);

    std::vector<std::string_view> words;
    std::vector<std::string_view> bareWords;
    ValueMap values;

private:
    static std::string_view readWord(TextCursor& cursor, bool stopAtEquals);

    void keepPool(const std::shared_ptr<misc::StringPool>& pool);

    std::vector<std::shared_ptr<misc::StringPool>> pools_;
};

}  // namespace templateProcessor
