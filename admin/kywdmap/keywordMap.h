#pragma once
// The command-line keyword parser of the administration and upgrade
// programs. A program declares one keyword table (ended by an entry with a
// null keyword) over argument holders of its own, and one CKeywordMap over
// the table; every token of the command line is matched against the table
// and stored in the holder of the entry it names.
//
// Keywords are compared without regard to case and may be shortened by
// leaving out lower-case letters: every other character of the keyword
// must appear, in order ("AutoRebuildIndex" is matched by "ARI" and
// "AutoRebIdx", not by "Auto").
//
// Tokens:  +Name /Name  switch on;  -Name  switch off;  Name=value  an
// assignment (Name=number for a number assignment);  Name  a bare keyword.
// "/?", "-h", "+HELP" and the like ask for help and are not errors.

#include <iosfwd>
#include <string>
#include <vector>

// The kinds of table entries; a holder's getType must equal its entry's.
enum KeywordType : int {
    kKeywordBare = 1,
    kKeywordSwitch = 2,
    kKeywordAssignment = 3,
    kKeywordNumber = 4,
};

class CArg {
public:
    CArg() = default;
    virtual ~CArg() = default;
    CArg(const CArg&) = delete;
    CArg& operator=(const CArg&) = delete;

    virtual int getType() const = 0;
    virtual void reset() { present = false; }

    bool present = false;
};

// A bare keyword: records only that it was given.
class CBareArg : public CArg {
public:
    int getType() const override { return kKeywordBare; }
};

class CSwitchArg : public CArg {
public:
    int getType() const override { return kKeywordSwitch; }
    void reset() override {
        CArg::reset();
        on = false;
    }

    bool on = false;
};

class CAssignmentArg : public CArg {
public:
    int getType() const override { return kKeywordAssignment; }
    void reset() override;

    // The whole text after "=", quotes removed when asked; null when none
    // was set.
    const char* getValue() const { return hasValue_ ? value_.c_str() : nullptr; }
    int getItemCount() const { return static_cast<int>(items_.size()); }
    // The index-th item of the value split at "," and ";" outside quotes;
    // null when there is no such item.
    const char* getItem(int index) const;

    // Stores a new value and its items; null clears the holder.
    void setValue(const char* text, bool stripQuotes);

private:
    std::string value_;
    bool hasValue_ = false;
    std::vector<std::string> items_;
};

class CNumberArg : public CArg {
public:
    int getType() const override { return kKeywordNumber; }
    void reset() override {
        CArg::reset();
        number = 0;
    }

    int number = 0;
};

struct KeywordEntry {
    int type;
    const char* keyword;  // camel case, e.g. "AutoRebuildIndex"; null ends the table
    CArg* argument;       // not owned
    const char* help;     // one line for the usage listing
};

// Error codes of reportError.
enum KeywordError : int {
    kUnknownKeyword = 0,
    kUnknownKeywordType = 1,
    kKeywordUsedIncorrectly = 2,
    kKeywordTypeMismatch = 3,
    kInvalidNumber = 4,
};

class CKeywordMap {
public:
    explicit CKeywordMap(const KeywordEntry* table);
    virtual ~CKeywordMap() = default;
    CKeywordMap(const CKeywordMap&) = delete;
    CKeywordMap& operator=(const CKeywordMap&) = delete;

    // Splits the text at white space outside quotes (the quotes stay in
    // the token until the value is stored) and processes every token; a
    // bad token does not stop the ones after it. False when any token
    // failed; a null text parses nothing and gives true.
    bool parseCommandLine(const char* text);
    // The same for arguments the system has already split and unquoted
    // (a program's argv after its name): each is one token, taken as it
    // is, so a quote inside an argument stays a quote.
    bool parseArguments(const std::vector<std::string>& arguments);

    // One line to standard error (unless quiet) for the error code.
    virtual void reportError(int code, const std::string& text);
    // The line reportError writes, without its line end.
    static std::string errorText(int code, const std::string& text);

    // One line per table entry. Usage mode: "+Name", "-Name" or "Name="
    // and the help text in a column; value mode: the keyword and what the
    // holder holds now.
    void listArguments(std::ostream& out, const char* prefix, bool usageMode) const;

    const KeywordEntry* table() const { return table_; }

    bool quiet = false;
    bool helpRequested = false;
    bool collectUnknown = false;
    std::vector<std::string> unknownTokens;
    char openQuote = '"';
    char closeQuote = '"';

private:
    bool processToken(const std::string& token, bool stripQuotes);
    bool processSwitch(const std::string& token);
    bool processAssignment(const std::string& token, bool stripQuotes);
    // The first entry of the requested type whose keyword matches the
    // text, or null; see the source for the errors it reports.
    const KeywordEntry* findEntry(int type, const std::string& text, bool report);

    const KeywordEntry* table_;
};

// Whether the text names the keyword (the abbreviation rule above).
bool keywordMatches(const char* keyword, const std::string& text);

// The number rule of number assignments: an optional sign, then "0x" for
// base 16, a leading "0" for base 8, else base 10; false for any other
// character or a value beyond 32 bits.
bool parseKeywordNumber(const std::string& text, int& number);
