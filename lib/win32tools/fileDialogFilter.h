#pragma once
// The filter text of the file dialogs, in the form the user interface's
// dialogs take: "HTML files (*.htm *.html);;All files (*)". Patterns may
// be given the Windows way ("*.htm;*.html", "*.*").

#include <sstream>
#include <string>

namespace win32tools {

class FileFilterString {
public:
    FileFilterString() = default;
    virtual ~FileFilterString();
    FileFilterString(const FileFilterString&) = delete;
    FileFilterString& operator=(const FileFilterString&) = delete;

    // Appends "description (patterns)"; the patterns are cut at ";" and
    // blanks, and "*.*" becomes "*". Entries keep the order of the calls.
    void add(const std::string& description, const std::string& pattern);
    // Appends string 11201 "All files" with the pattern "*".
    void addAllFiles();
    // The entries so far, separated by ";;".
    const std::string& str();

private:
    std::ostringstream entries_;
    bool empty_ = true;
    std::string text_;
};

// The pattern list of a Windows-style pattern: "*.htm;*.html" gives
// "*.htm *.html", "*.*" gives "*".
std::string dialogPatterns(const std::string& pattern);

}  // namespace win32tools
