#include "tools/displayNames.h"

#include "misc/stringHelpers.h"
#include "tools/shortenText.h"
#include "tools/textUtils.h"

namespace tools {

namespace {

int maxChannel = -1;
int maxSearchAgent = -1;
int maxWorkpad = -1;
int maxReport = -1;
int maxChannelFilter = -1;
// Borrowed, not owned: the list must stay alive until another pointer or null replaces it.
std::vector<std::string>* diagnosticsList = nullptr;

void record(const char* message) {
    if (diagnosticsList) diagnosticsList->emplace_back(message);
}

void applyLengthRule(std::string& text, int maxLength, int defaultMaxLength) {
    if (defaultMaxLength <= 0) return;
    // With a default of 80, a maxLength of 30 gives 30, while 0 or 100 gives 80.
    int limit = (maxLength > 0 && maxLength <= defaultMaxLength) ? maxLength : defaultMaxLength;
    auto length = static_cast<std::size_t>(limit);
    if (text.size() <= length) return;
    if (limit < 20) {
        misc::eraseFrom(text, length);
        // The dots come on top of the limit, which covers only the text kept.
        text += "...";
    } else {
        shortenText(text, length);
    }
}

// The explicit direction controls: embeddings and overrides (U+202A to
// U+202E) and isolates (U+2066 to U+2069). One reorders everything after it
// on the line: a channel title holding U+202E showed reversed in the tree
// and turned the status bar's text around it. A name shown as a line goes
// without them (the stored name keeps them); the marks U+200E and U+200F,
// which only lean one character, stay.
void removeDirectionControls(std::string& text) {
    if (text.find('\xE2') == std::string::npos) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\xE2' && i + 2 < text.size()) {
            const auto second = static_cast<unsigned char>(text[i + 1]);
            const auto third = static_cast<unsigned char>(text[i + 2]);
            if ((second == 0x80 && third >= 0xAA && third <= 0xAE) ||
                (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
                i += 3;
                continue;
            }
        }
        text[kept++] = text[i++];
    }
    text.resize(kept);
}

}  // namespace

int maxChannelDisplayNameLength() { return maxChannel; }
int maxSearchAgentDisplayNameLength() { return maxSearchAgent; }
int maxWorkpadDisplayNameLength() { return maxWorkpad; }
int maxReportDisplayNameLength() { return maxReport; }
int maxChannelFilterDisplayNameLength() { return maxChannelFilter; }
void setMaxChannelDisplayNameLength(int length) { maxChannel = length; }
void setMaxSearchAgentDisplayNameLength(int length) { maxSearchAgent = length; }
void setMaxWorkpadDisplayNameLength(int length) { maxWorkpad = length; }
void setMaxReportDisplayNameLength(int length) { maxReport = length; }
void setMaxChannelFilterDisplayNameLength(int length) { maxChannelFilter = length; }

void setDisplayNameDiagnostics(std::vector<std::string>* diagnostics) { diagnosticsList = diagnostics; }

TextVal formatDisplayName(int mode, const TextVal& name, bool quote, int maxLength, int defaultMaxLength) {
    std::string text;
    TextValType type = name.type();
    if (mode == DisplayNameMode::shortened) {
        text = name.type() == textValText ? name.text() : name.asText();
        type = textValText;
    } else if (maxLength > 0) {
        record("Max.len should only be set when truncating.");
    }
    switch (mode) {
    case DisplayNameMode::raw:
        if (quote) record("Raw display names should never be quoted.");
        return name;
    case DisplayNameMode::shortened:
        removeDirectionControls(text);
        applyLengthRule(text, maxLength, defaultMaxLength);
        encodeNewlines(text);
        break;
    case DisplayNameMode::singleLine:
        text = name.text();
        removeDirectionControls(text);
        encodeNewlines(text);
        break;
    default:
        return name;
    }
    if (quote) text = quoteString(text);
    return TextVal(std::move(text), type);
}

std::string formatDisplayName(int mode, const std::string& name, bool quote, int maxLength, int defaultMaxLength) {
    // Wrapped as textValText, so that shortened mode takes the string as it stands instead of
    // calling asText.
    return formatDisplayName(mode, TextVal(name, textValText), quote, maxLength, defaultMaxLength).text();
}

TextVal channelDisplayName(const TextVal& name, int mode, bool quote, int maxLength) {
    return formatDisplayName(mode, name, quote, maxLength, maxChannel);
}
std::string searchAgentDisplayName(const std::string& name, int mode, bool quote, int maxLength) {
    return formatDisplayName(mode, name, quote, maxLength, maxSearchAgent);
}
std::string workpadDisplayName(const std::string& name, int mode, bool quote, int maxLength) {
    return formatDisplayName(mode, name, quote, maxLength, maxWorkpad);
}
std::string reportDisplayName(const std::string& name, int mode, bool quote, int maxLength) {
    return formatDisplayName(mode, name, quote, maxLength, maxReport);
}
std::string channelFilterDisplayName(const std::string& name, int mode, bool quote, int maxLength) {
    return formatDisplayName(mode, name, quote, maxLength, maxChannelFilter);
}

}  // namespace tools
