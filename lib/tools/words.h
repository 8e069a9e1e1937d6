#pragma once
// Lists kept on one line of text: splitWords cuts a line into words and
// hands each word, as a view into the line, to a sink that decides where it
// goes; the join helpers write a container back as one line.

#include "misc/stringHelpers.h"

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

// A sink for split words. Sinks live on the caller's stack and are never
// deleted through this interface, hence the protected destructor.
template <class CharT>
class IAddWord {
public:
    using View = std::basic_string_view<CharT>;

    IAddWord(bool trimWords, bool skipEmptyWords) : trimWords(trimWords), skipEmptyWords(skipEmptyWords) {}

    virtual void clear() = 0;
    virtual void addWord(View word) = 0;

    bool trimWords;
    bool skipEmptyWords;

protected:
    ~IAddWord() = default;
    IAddWord(const IAddWord&) = default;
    IAddWord& operator=(const IAddWord&) = default;
};

// Appends a copy of each word. Narrow default: empty words are skipped.
template <class CharT>
class AddSplitWordToStringVector final : public IAddWord<CharT> {
public:
    using String = std::basic_string<CharT>;
    AddSplitWordToStringVector(std::vector<String>& target, bool trimWords, bool skipEmptyWords = true)
        : IAddWord<CharT>(trimWords, skipEmptyWords), target_(&target) {}
    void clear() override { target_->clear(); }
    void addWord(typename IAddWord<CharT>::View word) override { target_->emplace_back(word); }

private:
    std::vector<String>* target_;
};

// Appends the views themselves; they are valid while the split text lives.
template <class CharT>
class AddSplitWordToStringRefVector final : public IAddWord<CharT> {
public:
    using View = typename IAddWord<CharT>::View;
    AddSplitWordToStringRefVector(std::vector<View>& target, bool skipEmptyWords)
        : IAddWord<CharT>(false, skipEmptyWords), target_(&target) {}
    AddSplitWordToStringRefVector(std::vector<View>& target, bool trimWords, bool skipEmptyWords)
        : IAddWord<CharT>(trimWords, skipEmptyWords), target_(&target) {}
    void clear() override { target_->clear(); }
    void addWord(View word) override { target_->push_back(word); }

private:
    std::vector<View>* target_;
};

// Inserts copies; a word already present is not added twice.
template <class CharT>
class AddSplitWordToStringSet final : public IAddWord<CharT> {
public:
    using String = std::basic_string<CharT>;
    explicit AddSplitWordToStringSet(std::set<String>& target) : IAddWord<CharT>(false, true), target_(&target) {}
    void clear() override { target_->clear(); }
    void addWord(typename IAddWord<CharT>::View word) override { target_->emplace(word); }

private:
    std::set<String>* target_;
};

template <class CharT>
class AddSplitWordToStringRefSet final : public IAddWord<CharT> {
public:
    using View = typename IAddWord<CharT>::View;
    explicit AddSplitWordToStringRefSet(std::set<View>& target) : IAddWord<CharT>(false, true), target_(&target) {}
    void clear() override { target_->clear(); }
    void addWord(View word) override { target_->insert(word); }

private:
    std::set<View>* target_;
};

// Clears the sink, then adds the words between separators (null: white
// space). With honourQuotes a text between double quotes is one word, added
// as it is (not trimmed, even when empty), and a quote ends the word before
// it. An empty text adds no word at all.
void splitWords(IAddWord<char>& sink, std::string_view text, const char* separators, bool honourQuotes);
void splitWords(IAddWord<wchar_t>& sink, std::wstring_view text, const wchar_t* separators, bool honourQuotes);

// Convenience forms, each filling (after clearing) the container.
// At the given separators, words untrimmed and empty ones kept:
void splitWords(std::vector<std::string_view>& words, std::string_view text, const char* separators);
void splitWords(std::vector<std::wstring_view>& words, std::wstring_view text, const wchar_t* separators,
                bool trimWords, bool skipEmptyWords);
// At the given separators, each word trimmed, empty ones dropped:
void splitWords(std::vector<std::string>& words, std::string_view text, const char* separators);
void splitWords(std::vector<std::wstring>& words, std::wstring_view text, const wchar_t* separators,
                bool trimWords, bool skipEmptyWords);
// At white space, empty words dropped:
void splitAtWhiteSpace(std::vector<std::string_view>& words, std::string_view text);
void splitAtWhiteSpace(std::vector<std::wstring_view>& words, std::wstring_view text, bool honourQuotes);
void splitAtWhiteSpace(std::vector<std::string>& words, std::string_view text);
void splitAtWhiteSpace(std::vector<std::wstring>& words, std::wstring_view text, bool honourQuotes);
void splitAtWhiteSpace(std::set<std::string_view>& words, std::string_view text, bool honourQuotes = false);
void splitAtWhiteSpace(std::set<std::wstring_view>& words, std::wstring_view text, bool honourQuotes = false);
void splitAtWhiteSpace(std::set<std::string>& words, std::string_view text, bool honourQuotes = false);
void splitAtWhiteSpace(std::set<std::wstring>& words, std::wstring_view text, bool honourQuotes = false);

// The elements in container order with the separator between two of them.
std::string join(const std::vector<std::string>& words, std::string_view separator);
std::string join(const std::vector<std::string_view>& words, std::string_view separator);
std::string join(const std::vector<std::string>& words, char separator);
std::string join(const std::set<std::string>& words, std::string_view separator);
std::string join(const std::set<std::string, misc::LessNoCase>& words, std::string_view separator);
std::string joinChars(const std::set<std::string>& words, char separator);
std::string joinChars(const std::set<std::string, misc::LessNoCase>& words, char separator);

}  // namespace tools
