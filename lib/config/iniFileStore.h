#pragma once
// The configuration store kept in an INI file: "[full/section/path]"
// headers, "key=value" lines with "%XX" escapes of control bytes and "%",
// raw block-data sections, CR LF line ends. Saving writes a temporary file
// in the same folder and renames it over the old one, so the file on disk
// is always either the old or the new one, whole. The new file keeps the
// old one's owner, group and mode; where the saving account may not give a
// file to that owner, the old file is rewritten in place instead.

#include "config/store.h"
#include "misc/exactText.h"
#include "tools/path.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace config {

// Comment kinds: a line whose first non-blank characters are these.
inline constexpr int kCommentSlashes = 1;    // "//"
inline constexpr int kCommentHash = 2;       // "#"
inline constexpr int kCommentQuote = 4;      // "'"
inline constexpr int kCommentSemicolon = 8;  // ";"

// The file format, shared by every store that reads or writes INI text.
struct IniFormat {
    // Reads the text into the store's tree (the caller holds the store's
    // exclusive lock and has reset it). Never raises; returns the number
    // of characters read. A UTF-8 signature is dropped; UTF-16 text (with
    // its byte-order mark) is converted to UTF-8 first.
    static uint64_t parse(Store& store, std::string_view text, int commentFlags);
    // Appends the section and, recursively, its sub-sections.
    static void writeSection(const StoreSection& section, std::string& out);
    // Every byte below 0x20 and every "%" as "%" and two upper-case digits.
    static void appendEscaped(std::string& out, std::string_view value);
    // "%" and two hexadecimal digits give their byte; any other "%" stays.
    static std::string unescape(std::string_view value);
    // Whether a key line with this name reads back as the same key: not
    // empty, no blanks at either end, no "=" or line break, and not
    // beginning with "[", the byte-order mark or a comment of the flags.
    static bool canHoldKey(std::string_view key, int commentFlags);
    // Raises config::Exception when canHoldKey is false: a key that the
    // next load would drop or change is refused when it is set.
    static void checkKey(std::string_view key, int commentFlags);
    // A section name (one trimmed part of a path) that a header line holds:
    // no line break. checkSectionName raises config::Exception otherwise, so
    // that a section is refused when it is made rather than lost at the
    // next load.
    static bool canHoldSectionName(std::string_view name);
    static void checkSectionName(std::string_view name);
};

// A save writes the new text to "." + the file's name + "." + six letters
// or digits beside it, then renames that over the file; a kill between the
// two leaves it behind. For such a name, the name of the file it was to
// replace; for any other name, an empty view.
std::string_view replacementTargetName(std::string_view fileName);

class IniFileStore;

// Saves of IniFileStores made on one thread while a batch is open there
// reach the disk together. Each save writes its new file beside the old
// one and returns; commit() then makes them all durable with one flush of
// the file system, renames each over its old name and flushes each folder
// once. Every file is still at every moment either its old or its new
// self, whole, and a thousand files cost a few flushes instead of two
// thousand. Until the commit the old files stay where they are; a store
// saved again (by anyone) before the commit keeps its latest text.
// Batches nest: an inner one commits its own files. A store must not be
// destroyed on another thread while its file waits in a batch (the
// delayed-save worker makes forgetStore wait for its batch).
class IniFileSaveBatch {
public:
    IniFileSaveBatch();
    // Commits what is left; failures there are logged and leave their
    // stores dirty.
    ~IniFileSaveBatch();
    IniFileSaveBatch(const IniFileSaveBatch&) = delete;
    IniFileSaveBatch& operator=(const IniFileSaveBatch&) = delete;

    // Puts the waiting files in place. Returns the stores whose file could
    // not be written: those are dirty again, for a later save.
    std::vector<Store*> commit();
    size_t size() const { return pending_.size(); }
    // The innermost batch open on the calling thread, or null.
    static IniFileSaveBatch* current();

private:
    friend class IniFileStore;
    struct Pending {
        IniFileStore* store;
        uint64_t generation;  // the store's save that wrote the file
        std::string path;     // the store's path then
        std::string temp;     // the new file, beside...
        std::string target;   // ...the file it replaces
        std::string folder;
    };
    void add(Pending pending);
    // Puts the store's waiting files in place at once (it is going away).
    void settle(IniFileStore* store);

    std::vector<Pending> pending_;
    IniFileSaveBatch* outer_;
};

class IniFileStore : public Store {
public:
    // Files larger than this are not read (nor written over).
    static constexpr uint64_t kMaxFileSize = 256ull << 20;

    explicit IniFileStore(const char* const* blockDataSections = nullptr);
    ~IniFileStore() override;

    using Store::load;
    // Sets the path and loads the file. A missing file gives an empty
    // store; a file that exists but cannot be read also gives an empty
    // store, which then refuses to be written over it (isUnreadable).
    virtual void load(const tools::FilePath& path);
    virtual void saveAs(const tools::FilePath& path, bool force);
    // The differences between the file (read back by a reader of its own)
    // and the store; raises "No INI file was configured." without a path.
    virtual void verifySections(std::ostream& out);
    // When the process-wide switch is on: verifies and reports differences.
    virtual void autoVerify();
    virtual void writeSection(const StoreSection& section, std::ostream& out);

    void setFilePath(const tools::FilePath& path);
    tools::FilePath getFilePath() const;
    std::string getDescription() const override;
    int getCommentFlags() const;
    void setCommentFlags(int flags);
    bool isUnreadable() const;
    // A store of a file that another account owns (a user's channel file,
    // which the administration programs change, often as root): the file
    // is read and replaced only when it is a regular file reached without
    // a symbolic link and holds text (no NUL byte outside UTF-16). Any
    // other file loads as unreadable, and a save over a link fails.
    void setPlainFileOnly(bool on);

    static void setDefaultFlags(int flags);
    static int getDefaultFlags();
    static void setAutoVerify(bool on);
    static bool isAutoVerify();
    // Receives the auto-verify reports; null restores the default, which
    // shows a message box on a thread of its own (never under a store's
    // lock, so writers of the store do not wait for a person to click).
    using VerifyReportHandler = void (*)(const std::string& path, const std::string& report);
    static void setVerifyReportHandler(VerifyReportHandler handler);

protected:
    uint64_t parse(std::istream& in) override;
    uint64_t writeAll(std::ostream& out) override;
    void checkKeyName(std::string_view key) const override;
    void clear() override {}
    std::unique_ptr<std::ostringstream> openSaveStream() override;
    void commitSaveStream(std::ostringstream& stream) override;

private:
    friend class IniFileSaveBatch;
    class ProfileReader;
    // Renames a batch's new file over the file, unless a later save of the
    // store has been made (the file is dropped: that save's text is the
    // one to keep). False when the file could not be put in place.
    bool placeBatchedFile(const IniFileSaveBatch::Pending& pending);
    void verifyKeys(const StoreSection& section, NoCaseStringSet& fileSections, const ProfileReader& file,
                    std::ostream& out);

    // The path's text, the one copy of it: changed under the store's lock
    // and the path's mutex, read under either (the description is read
    // without the store's lock).
    std::mutex& pathMutex() const;
    misc::ExactText path_;
    size_t lastSaveSize_ = 0;      // to size the next save's text at once
    uint64_t saveGeneration_ = 0;  // counts the saves, under the store's lock
    int commentFlags_;
    // The file at the path could not be read: the store must not be
    // written over it. Another path clears it.
    bool unreadable_ = false;
    bool plainFileOnly_ = false;
};

}  // namespace config
