#pragma once
// Reading OPML documents into a channel store and writing a channel store
// out as OPML. The reader keeps only folders and channels; the writer makes
// its folder and channel lines from two templates of the template language,
// which the user may replace.

#include "esync/channelStore.h"

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace esync {

// Limits of the reader: a document, the nesting of its outlines and their
// number. Past any of them the read fails (13622, 13623, 13624) and
// nothing is kept; an export past them is refused, so that what the
// program writes it can read again. The size leaves room for the most
// outlines at the length of a usual channel line (about 120 bytes).
inline constexpr size_t kMaxOpmlDocumentBytes = 128u << 20;
inline constexpr size_t kMaxOpmlDepth = 1000;
inline constexpr size_t kMaxOpmlOutlines = 1000000;

// A feed address from a document as it may be subscribed to: http and
// https addresses, with surrounding white space removed; "feed:" forms
// ("feed://host/x", "feed:https://host/x") become the address they stand
// for. Empty for anything else.
std::string checkedFeedAddress(const std::string& text);

class OpmlParser {
public:
    virtual ~OpmlParser() = default;
    // A new store owned by the caller; an empty root name selects 13604.
    // Throws the XML reader's error (or a limit's) and returns no store.
    virtual std::unique_ptr<ChannelStore> parse(const char* data, size_t length, const std::string& rootName);
    // The feed addresses the last parse left out (not http or https).
    const std::vector<std::string>& refusedAddresses() const { return refused_; }

private:
    std::vector<std::string> refused_;
};

class ESyncXmlGenerator {
public:
    virtual ~ESyncXmlGenerator() = default;
    // The start folder is used only when it belongs to the store; null or
    // a foreign one writes the whole store.
    virtual void generate(const ChannelStore& store, const FolderNode* startFolder, std::ostream& out);
    virtual void writeDocument(const ChannelStore& store, const FolderNode* folder, std::ostream& out) = 0;
};

class ESyncOpmlGenerator : public ESyncXmlGenerator {
public:
    static const char* const kDefaultVersion;
    static const char* const kDefaultFolderTemplate;
    static const char* const kDefaultChannelTemplate;

    ESyncOpmlGenerator();
    ~ESyncOpmlGenerator() override;

    // An empty value selects the default.
    void setVersion(const std::string& version);
    void setTitle(const std::string& title);
    void setFolderTemplate(const std::string& text);
    void setChannelTemplate(const std::string& text);
    const std::string& folderElementName() const { return folderElement_; }
    // What the last document held: its folder and channel lines, and the
    // deepest level of them (1 for the body's own).
    size_t outlinesWritten() const { return outlinesWritten_; }
    size_t deepestOutline() const { return deepestOutline_; }

    void writeDocument(const ChannelStore& store, const FolderNode* folder, std::ostream& out) override;
    virtual void writeFolder(const ChannelStore& store, const FolderNode* folder, bool top, std::ostream& out,
                             const std::string& indent);
    virtual void writeChannel(const FolderNode* folder, const ChannelEntry& entry, std::ostream& out,
                              const std::string& indent);

private:
    std::string render(const std::string& text, const std::vector<std::pair<const char*, std::string>>& params);

    std::string version_, title_, folderTemplate_, channelTemplate_;
    std::string folderElement_ = "outline";
    size_t outlinesWritten_ = 0;
    size_t deepestOutline_ = 0;

    void countOutline(const std::string& indent);
};

// Text escaped for an XML attribute or element text: markup characters as
// entities (quotes and ">" too in attribute mode), other non-ASCII
// characters as numeric references, characters XML cannot carry left out.
std::string escapeXml(const std::string& text, bool attribute);

}  // namespace esync
