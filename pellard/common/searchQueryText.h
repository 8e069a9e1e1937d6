#pragma once
// The search text as the search query and search channel dialogs keep it:
// the checks of a text and where to search (with the hint about advanced
// features typed without the advanced syntax), the search box that shows
// only the beginning of a longer query while the whole text is kept, and
// the larger, syntax-coloured editor of the text.

#include <QAbstractButton>
#include <QComboBox>

#include <cstdint>
#include <string>

struct MiniDialogSize;

inline constexpr uint32_t kSearchTitles = 0x200;
inline constexpr uint32_t kSearchDescriptions = 0x400;

// Whether the search engine in use understands the advanced syntax
// (SearchImpl 1).
bool advancedSearchSyntaxAvailable();

// Puts the first part of text that the box's edit line accepts into the
// box (line breaks as the newline marker); wholeText keeps all of it.
void setSearchText(const std::string& text, QComboBox* searchBox, std::string* wholeText);
// The box's trimmed text, line breaks restored; the whole text when the
// box still shows its unchanged beginning.
std::string resolveSearchText(const QComboBox* searchBox, const std::string& wholeText);

// The checks of a search text and its options, in their order; false after
// the message (the box concerned focused). Any out pointer may be null.
bool validateSearchText(QComboBox* searchBox, const std::string& wholeText, bool allowEmptyText,
                        QAbstractButton* advancedBox, QAbstractButton* descriptionsBox, QAbstractButton* titlesBox,
                        bool checkAdvancedHint, std::string* textOut, bool* advancedOut, uint32_t* locationsOut);
// The advanced features a text uses, each quoted, joined by ", "; empty
// when none.
std::string advancedSearchFeaturesOf(const std::string& text);

// The larger editor, popped up at the owner button; true (and the new
// text) when the user confirmed it. rememberedSize is the caller's.
bool editSearchQueryText(QWidget* ownerButton, std::string& text, MiniDialogSize& rememberedSize);
