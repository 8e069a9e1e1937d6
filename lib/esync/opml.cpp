// The OPML reader and writer.

#include "esync/opml.h"

#include "esync/exception.h"
#include "esync/istring.h"
#include "expat/parser.h"
#include "misc/stringHelpers.h"
#include "templateProcessor/outputStream.h"
#include "templateProcessor/templateProcessor.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <sstream>

namespace esync {

using internal::istring;

namespace {

// Turns OPML into a channel store and a channel store into OPML. On reading, callbacks keep a
// stack of open outlines; one without a feed address becomes a folder, and one with an address
// that checkedFeedAddress accepts becomes a channel. On writing, a recursive walk renders folders
// and channels through text templates, whose values lose forbidden control characters first and
// get number references for white space after encoding. Both sides count outlines and depth the
// same way, so an export can be tested against the reader's limits.
bool startsWithNoCase(const std::string& text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return text.size() >= n && misc::compareNoCase(std::string_view(text).substr(0, n), prefix, -1) == 0;
}

bool isName(std::string_view name, const char* wanted) {
    return name.size() == std::strlen(wanted) && misc::compareNoCase(name, wanted, -1) == 0;
}

// Fills a store it does not own while the parser runs. The bottom of stack_ is the root folder and
// is never popped; each open outline adds one entry, so the stack's size is the depth of the next
// outline.
class OpmlParserImp : public expat::Parser {
public:
    OpmlParserImp(ChannelStore& store, std::vector<std::string>& refused)
        : expat::Parser(&table()), store_(store), refused_(refused) {
        stack_.push_back(store.getRootFolder());
    }

    void onOutlineStart() {
        // The stack is measured before the push: a top-level outline sees size 1, so depth
        // kMaxOpmlDepth is still accepted. Checking here stops an oversized document during the
        // parse instead of after the store has grown.
        if (stack_.size() > kMaxOpmlDepth) throw Exception(istring(13623).format(std::to_string(kMaxOpmlDepth)));
        if (++outlines_ > kMaxOpmlOutlines) throw Exception(istring(13624).format(std::to_string(kMaxOpmlOutlines)));
        std::string text, title, description, feedUrl, homeUrl;
        // Attributes come as name and value pairs ended by a null name. A namespace prefix and
        // letter case are ignored, and if two names differ only in case the later one wins.
        for (const char** a = currentAttributes(); a && a[0] && a[1]; a += 2) {
            const std::string_view name = expat::splitQualifiedName(a[0]).second;
            if (isName(name, "text")) text = a[1];
            else if (isName(name, "title")) title = a[1];
            else if (isName(name, "description")) description = a[1];
            else if (isName(name, "xmlUrl")) feedUrl = net::Url::makeTrimmed(a[1]).toString();
            else if (isName(name, "htmlUrl")) homeUrl = net::Url::makeTrimmed(a[1]).toString();
        }
        std::string name = !text.empty()          ? text
                           : !title.empty()       ? title
                           : !description.empty() ? description
                           : !feedUrl.empty()     ? feedUrl
                                                  : istring(13615);
        misc::trim(name);
        // An outline inside a channel outline goes into the nearest folder.
        FolderNode* folder = nullptr;
        // Ends at the latest at the root, which is the one entry sure to be a folder.
        for (auto it = stack_.rbegin(); !folder; ++it) folder = *it;
        if (feedUrl.empty()) {
            stack_.push_back(store_.addFolder(folder, name));
            return;
        }
        // Pushed before the address is checked, so that a refused outline has an entry for
        // onOutlineEnd to pop too. Without it the end tag would close the enclosing folder, and
        // later outlines would land one level too high.
        stack_.push_back(nullptr);
        const std::string checked = checkedFeedAddress(feedUrl);
        if (checked.empty()) {
            refused_.push_back(feedUrl);
            return;
        }
        // The name fell back to the address, so it follows the accepted form: an outline with
        // nothing but a "feed:" address is named by its "http:" form.
        if (name == feedUrl) name = checked;
        // A home page is only a link to show; one that is no web address
        // is dropped rather than kept.
        const std::string home = checkedFeedAddress(homeUrl);
        store_.addImportedChannel(folder, name, net::Url(checked), net::Url(home));
    }

    void onOutlineEnd() {
        // The guard keeps the root in place, which the folder search above depends on.
        if (stack_.size() > 1) stack_.pop_back();
    }

private:
    // The tables are function-local statics because the base constructor takes the pointer before
    // this object's own members exist; they are built once and shared by all parsers.
    static const expat::HandlerTable& table() {
        static const expat::HandlerEntry entries[] = {
            {0, expat::handler(&OpmlParserImp::onOutlineStart), "outline", nullptr},
            {1, expat::handler(&OpmlParserImp::onOutlineEnd), "outline", nullptr},
            {-1, nullptr, nullptr, nullptr},
        };
        static const expat::HandlerTable handlers(entries);
        return handlers;
    }

    ChannelStore& store_;
    std::vector<std::string>& refused_;
    std::vector<FolderNode*> stack_;  // null: a channel outline
    size_t outlines_ = 0;
};

// Decodes the UTF-8 sequence at i and moves i past it. The lead byte gives the length and its low
// bits start the code: for C3 A9 the length is 2, C3 & 1F is 3, and 3 * 64 + 29 hex gives 233,
// written as "&#233;". i advances on each path, which the caller's loop needs in order to end.
void appendUtf8AsReference(std::string& out, const std::string& text, size_t& i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size()) {
        ++i;  // not UTF-8: left out
        return;
    }
    uint32_t code = c & (0x3F >> (length - 1));
    for (int k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the byte that broke the sequence is looked at
            // afresh: in C3 41 the letter A survives.
            ++i;
            return;
        }
        code = (code << 6) | (next & 0x3F);
    }
    i += length;
    // Surrogates, FFFE, FFFF and codes past 10FFFF are not XML characters even as references, so
    // the whole sequence is left out.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) return;
    out += "&#" + std::to_string(code) + ";";
}

// A name as XML can carry it: control characters other than tabs and line
// breaks are left out (those three become references when the value is
// written).
std::string lineText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The unsigned copy matters: where char is signed, UTF-8 bytes from 0x80 up would be
        // negative and fail the 0x20 test.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\t' || c == '\n' || c == '\r' || (u >= 0x20 && u != 0x7F)) out += c;
    }
    return out;
}

// A tab, line feed or carriage return written as itself would reach a
// reader as a space (in an attribute) or a line feed (in text), and a
// re-import would rename the folder or channel: they, and characters past
// U+FFFF, which the attribute encoding leaves as UTF-8, are written as
// number references.
std::string withWhiteSpaceReferences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\t' || c == '\n' || c == '\r') {
            out += "&#" + std::to_string(c) + ";";
            ++i;
            continue;
        }
        if (c >= 0xF0 && c <= 0xF4 && i + 4 <= text.size()) {
            uint32_t code = c & 0x07;
            bool whole = true;
            for (size_t k = 1; k < 4 && whole; ++k) {
                const unsigned char next = static_cast<unsigned char>(text[i + k]);
                whole = (next & 0xC0) == 0x80;
                code = (code << 6) | (next & 0x3F);
            }
            // The lower bound turns away overlong forms. F0 9F 98 80 gives 1F600 hex and is
            // written as "&#128512;"; a sequence that fails is copied byte by byte instead.
            if (whole && code >= 0x10000 && code <= 0x10FFFF) {
                out += "&#" + std::to_string(code) + ";";
                i += 4;
                continue;
            }
        }
        out += static_cast<char>(c);
        ++i;
    }
    return out;
}

// Templates of the OPML lines come from the user's settings: they render
// values and nothing else, never another file.
class LineTemplateProcessor : public templateProcessor::TemplateProcessor {
public:
    bool isIncludeAllowed(const std::string&) const override { return false; }

    // Only the values get references: the template's own line breaks and
    // tabs lie between markup, where a reference would break the document.
    void substituteParameter(templateProcessor::OutputStream& out, const tools::TextVal& value,
                             const templateProcessor::ParamArgs& args) override {
        // The base class encodes the value into a side buffer first, and references are added to
        // the finished text. The other way round, the "&" of each reference would itself be
        // encoded.
        std::ostringstream encoded;
        {
            templateProcessor::OutputStream valueOut(encoded, *this);
            // The qualified name calls the base version; an unqualified call would come back to
            // this override.
            TemplateProcessor::substituteParameter(valueOut, value, args);
            // Pushes out what valueOut may still hold before encoded is read.
            valueOut.flush();
        }
        out.writeText(withWhiteSpaceReferences(encoded.str()));
    }
};

}  // namespace

// Returns the address in the form to store, or an empty string when it is refused, which includes
// empty input. After "feed:" either "//host" follows, which gets "http:" in front, or a full http
// or https address, which is kept; any other rest is refused.
std::string checkedFeedAddress(const std::string& raw) {
    std::string text = raw;
    misc::trim(text);
    if (startsWithNoCase(text, "feed:")) {
        std::string rest = text.substr(5);
        if (rest.rfind("//", 0) == 0)
            text = "http:" + rest;
        else if (startsWithNoCase(rest, "http://") || startsWithNoCase(rest, "https://"))
            text = rest;
        else
            return std::string();
    }
    size_t hostStart;
    if (startsWithNoCase(text, "http://"))
        hostStart = 7;
    else if (startsWithNoCase(text, "https://"))
        hostStart = 8;
    else
        return std::string();
    // At least one host character must follow the slashes. strchr also matches the terminating
    // zero, so a null byte in this place is refused too.
    if (hostStart >= text.size() || std::strchr("/?#", text[hostStart])) return std::string();
    // Rejects blanks and control characters left inside the address after trimming; bytes from
    // 0x80 up pass.
    for (unsigned char c : text)
        if (c < 0x21 || c == 0x7F) return std::string();
    return text;
}

// The size is checked before any parsing. If the parse throws, the half-filled store is destroyed
// and refusedAddresses stays empty, because the list is collected locally and moved over only at
// the end.
std::unique_ptr<ChannelStore> OpmlParser::parse(const char* data, size_t length, const std::string& rootName) {
    refused_.clear();
    if (length > kMaxOpmlDocumentBytes)
        throw Exception(istring(13622).format(std::to_string(length), std::to_string(kMaxOpmlDocumentBytes)));
    auto store = std::make_unique<ChannelStore>(rootName.empty() ? istring(13604) : rootName);
    std::vector<std::string> refused;
    OpmlParserImp parser(*store, refused);
    parser.parse(data, length);
    refused_ = std::move(refused);
    return store;
}

// The output is plain ASCII: each valid character from 0x80 up becomes a number reference. Quotes,
// tabs and line feeds are escaped only for attributes, so a<b, a tab and c give "a&lt;b&#9;c"
// there, while in element text the tab stays.
std::string escapeXml(const std::string& text, bool attribute) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            appendUtf8AsReference(out, text, i);
            continue;
        }
        // Advances before the chain below, so the branch that skips a control character with
        // continue cannot loop on it.
        ++i;
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (attribute && c == '>') out += "&gt;";
        else if (attribute && c == '"') out += "&quot;";
        else if (attribute && c == '\'') out += "&apos;";
        else if (c == '\r' || (attribute && (c == '\t' || c == '\n')))
            out += "&#" + std::to_string(c) + ";";  // a reader would change them
        else if (c < 0x20 && c != '\t' && c != '\n') continue;  // not allowed in XML
        else out += static_cast<char>(c);
    }
    return out;
}

// ---- Writer

void ESyncXmlGenerator::generate(const ChannelStore& store, const FolderNode* startFolder, std::ostream& out) {
    // A null folder, or one from another store, means the whole list: the channels are looked up
    // by node, and this store has none for a foreign one.
    if (!startFolder || !store.ownsFolder(startFolder)) startFolder = store.getRootFolder();
    writeDocument(store, startFolder, out);
}

const char* const ESyncOpmlGenerator::kDefaultVersion = "1.1";
// Only the start tag is a template; writeFolder adds the end tag from folderElement_ after the
// children.
const char* const ESyncOpmlGenerator::kDefaultFolderTemplate = "<outline text=\"{%FOLDER-NAME% encode=attr}\">";
// The conditions leave out the whole attribute when an address is empty. The element closes
// itself, as writeChannel adds no end tag.
const char* const ESyncOpmlGenerator::kDefaultChannelTemplate =
    "<outline text=\"{%CHANNEL-NAME% encode=attr}\"{%?FEED-URL%} xmlUrl=\"{%@% encode=attr}\"{%ENDIF%}"
    "{%?HOME-URL%} htmlUrl=\"{%@% encode=attr}\"{%ENDIF%} type=\"rss\" />";

// Passing empty strings picks each default, so a generator is usable before anything is set.
ESyncOpmlGenerator::ESyncOpmlGenerator() {
    setVersion("");
    setTitle("");
    setFolderTemplate("");
    setChannelTemplate("");
}
ESyncOpmlGenerator::~ESyncOpmlGenerator() = default;

void ESyncOpmlGenerator::setVersion(const std::string& version) {
    version_ = version.empty() ? kDefaultVersion : version;
}
void ESyncOpmlGenerator::setTitle(const std::string& title) { title_ = title.empty() ? istring(13614) : title; }
void ESyncOpmlGenerator::setChannelTemplate(const std::string& text) {
    channelTemplate_ = text.empty() ? kDefaultChannelTemplate : text;
}
void ESyncOpmlGenerator::setFolderTemplate(const std::string& text) {
    folderTemplate_ = text.empty() ? kDefaultFolderTemplate : text;
    // Reset first, so the element name of an earlier template does not linger. The name is read
    // from behind the "<" up to a blank or ">": "<group text=..." gives "group". A template that
    // does not start with "<" keeps "outline".
    folderElement_ = "outline";
    if (!folderTemplate_.empty() && folderTemplate_[0] == '<') {
        size_t start = folderTemplate_.find_first_not_of(" \t\r\n", 1);
        if (start == std::string::npos) return;
        size_t end = folderTemplate_.find_first_of("> \t\r\n", start);
        std::string name = folderTemplate_.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!name.empty()) folderElement_ = name;
    }
}

std::string ESyncOpmlGenerator::render(const std::string& text,
                                       const std::vector<std::pair<const char*, std::string>>& params) {
    // A new processor for each line, so a value set for one outline cannot show up in the next.
    LineTemplateProcessor processor;
    for (const auto& [name, value] : params) processor.setStringParameter(name, value);
    std::ostringstream out;
    processor.run(text, tools::OutputFormat::xml(), out, std::string());
    return out.str();
}

void ESyncOpmlGenerator::countOutline(const std::string& indent) {
    ++outlinesWritten_;
    // Depth is read off the indent, which grows by one tab per level: no tabs is depth 1, two tabs
    // depth 3. A change to the indentation would break the depth check made on export.
    deepestOutline_ = std::max(deepestOutline_, indent.size() + 1);
}

void ESyncOpmlGenerator::writeDocument(const ChannelStore& store, const FolderNode* folder, std::ostream& out) {
    // Reset for each document, so the counts read after generate describe the last one written.
    outlinesWritten_ = 0;
    deepestOutline_ = 0;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out << "<opml version=\"" << escapeXml(version_, true) << "\">\n";
    out << "<head>\n";
    out << "\t<title>" << escapeXml(title_, false) << "</title>\n";
    out << "</head>\n";
    writeFolder(store, folder, true, out, std::string());
    out << "</opml>\n";
}

// Writes subfolders before the folder's own channels, each one level deeper. The top folder
// becomes the body element: its name is not written, it is not counted, and its children start at
// depth 1.
void ESyncOpmlGenerator::writeFolder(const ChannelStore& store, const FolderNode* folder, bool top,
                                     std::ostream& out, const std::string& indent) {
    std::string childIndent = indent;
    if (top) {
        out << "<body>\n";
    } else {
        countOutline(indent);
        out << indent << render(folderTemplate_, {{"FOLDER-NAME", lineText(folder->getData().second)}}) << "\n";
        childIndent += '\t';
    }
    for (const FolderNode* child : folder->getChildren()) writeFolder(store, child, false, out, childIndent);
    if (const ChannelEntryList* channels = store.getFolderChannels(folder))
        for (const auto& entry : *channels) writeChannel(folder, *entry, out, childIndent);
    if (top)
        out << indent << "</body>\n";
    else
        out << indent << "</" << folderElement_ << ">\n";
}

void ESyncOpmlGenerator::writeChannel(const FolderNode*, const ChannelEntry& entry, std::ostream& out,
                                      const std::string& indent) {
    countOutline(indent);
    // The addresses pass through lineText like the name, since they too end up in XML attributes.
    out << indent
        << render(channelTemplate_, {{"CHANNEL-NAME", lineText(entry.name)},
                                     {"FEED-URL", lineText(entry.feedUrl.toString())},
                                     {"HOME-URL", lineText(entry.homeUrl.toString())}})
        << "\n";
}

}  // namespace esync
