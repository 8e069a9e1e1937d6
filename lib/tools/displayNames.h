#pragma once
// Names of channels, search agents, workpads, channel reports and channel
// filters in the form a place needs: unchanged, shortened to a configured
// maximum as one line of plain text, or merely made one line; optionally
// quoted for use in a sentence. Lengths count bytes of UTF-8.

#include "tools/textVal.h"

#include <string>
#include <vector>

namespace tools {

// The modes are plain ints; any other number returns the name unchanged.
struct DisplayNameMode {
    enum : int {
        raw = 0,         // unchanged, never quoted
        shortened = 1,   // plain text, cut to the maximum, one line
        singleLine = 2,  // one line, type unchanged
    };
};

// The configured maxima; -1 (no limit) until the feed engine's
// configuration step sets them, 0 or below meaning no limit. They are set
// once at start-up, before other threads run.
inline constexpr int kDefaultMaxDisplayNameLength = 80;  // the setting's default
int maxChannelDisplayNameLength();
int maxSearchAgentDisplayNameLength();
int maxWorkpadDisplayNameLength();
int maxReportDisplayNameLength();
int maxChannelFilterDisplayNameLength();
void setMaxChannelDisplayNameLength(int length);
void setMaxSearchAgentDisplayNameLength(int length);
void setMaxWorkpadDisplayNameLength(int length);
void setMaxReportDisplayNameLength(int length);
void setMaxChannelFilterDisplayNameLength(int length);

// Misuse of formatDisplayName is recorded in the attached list (null: none).
void setDisplayNameDiagnostics(std::vector<std::string>* diagnostics);

// maxLength can lower defaultMaxLength, never raise it; a defaultMaxLength
// of 0 or below never cuts. Limits below 20 cut plainly and append "...",
// longer ones back up to a word boundary (shortenText).
TextVal formatDisplayName(int mode, const TextVal& name, bool quote, int maxLength, int defaultMaxLength);
std::string formatDisplayName(int mode, const std::string& name, bool quote, int maxLength,
                              int defaultMaxLength);

TextVal channelDisplayName(const TextVal& name, int mode, bool quote = false, int maxLength = 0);
std::string searchAgentDisplayName(const std::string& name, int mode, bool quote = false, int maxLength = 0);
std::string workpadDisplayName(const std::string& name, int mode, bool quote = false, int maxLength = 0);
std::string reportDisplayName(const std::string& name, int mode, bool quote = false, int maxLength = 0);
std::string channelFilterDisplayName(const std::string& name, int mode, bool quote = false, int maxLength = 0);

}  // namespace tools
