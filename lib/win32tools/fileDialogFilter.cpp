/*
 * Collects dialog filter entries in a stream as add() is called, normalising each pattern list and
 * description on the way in, and hands out the joined text through str().
 */
#include "win32tools/fileDialogFilter.h"

#include "win32tools/istring.h"

namespace win32tools {

FileFilterString::~FileFilterString() = default;

std::string dialogPatterns(const std::string& pattern) {
    std::string out, word;
    auto flush = [&] {
        if (word.empty()) return;
        if (word == "*.*") word = "*";
        if (!out.empty()) out += ' ';
        out += word;
        word.clear();
    };
    for (char c : pattern) {
        // ")" and ";" would end the entry early in the dialog's own parser.
        if (c == ';' || c == ' ' || c == '\t' || c == ')' || c == '(')
            flush();
        else
            word += c;
    }
    flush();
    return out;
}

void FileFilterString::add(const std::string& description, const std::string& pattern) {
    if (!empty_) entries_ << ";;";
    // A ";;" inside the description would split the entry in two.
    std::string label = description;
    // The search resumes at the replaced spot, so overlapping runs are caught too: ";;;" becomes
    // "; ;", which holds no pair any more.
    for (size_t at = label.find(";;"); at != std::string::npos; at = label.find(";;", at)) label.replace(at, 2, "; ");
    entries_ << label << " (" << dialogPatterns(pattern) << ")";
    empty_ = false;
}

void FileFilterString::addAllFiles() { add(internal::istring(11201), "*.*"); }

const std::string& FileFilterString::str() {
    // The copy in text_ keeps the returned reference usable; the next str() call overwrites it.
    text_ = entries_.str();
    return text_;
}

}  // namespace win32tools
