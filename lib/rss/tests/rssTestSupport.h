#pragma once
// Helpers shared by the feed parser tests: reading values out of metadata
// trees by id paths, and what a parser refuses a document with.

#include <string>
#include <vector>

#include "archive/feed.h"
#include "archive/item.h"
#include "archive/metadataNode.h"
#include "expat/parser.h"
#include "rss/feedXmlParser.h"

namespace rss_test {

// The text at a path of ids ("101/31": the first child 101, in it the
// first child 31); "<none>" when the path leads nowhere.
inline std::string value(const archive::MetadataGroup& group, const std::vector<int>& path) {
    const archive::MetadataGroup* current = &group;
    for (size_t i = 0; i < path.size(); ++i) {
        const archive::MetadataNode* node = current->findNode(path[i]);
        if (!node) return "<none>";
        if (i + 1 == path.size()) {
            const archive::MetadataValue* v = node->asValue();
            return v ? v->getValue().text() : "<group>";
        }
        current = node->asGroup();
        if (!current) return "<none>";
    }
    return "<none>";
}

// The tree in insertion order: "id=text" for a value (with "@html" or
// "@unknown" after a value of that type), "id{...}" for a group.
inline std::string tree(const archive::MetadataGroup& group) {
    std::string out;
    for (const archive::MetadataNode* node : group.children()) {
        if (!out.empty()) out += ' ';
        out += std::to_string(node->getId());
        if (const archive::MetadataValue* value = node->asValue()) {
            out += '=' + value->getValue().text();
            if (value->getValue().type() == tools::textValHtml) out += "@html";
            if (value->getValue().type() == tools::textValUnknown) out += "@unknown";
        } else {
            out += '{' + tree(*node->asGroup()) + '}';
        }
    }
    return out;
}

// The number of children with the id.
inline size_t count(const archive::MetadataGroup& group, int id) { return group.findNodeRef(id).size(); }

// The index-th child with the id (a group), or null.
inline const archive::MetadataGroup* group(const archive::MetadataGroup& parent, int id, size_t index = 0) {
    const archive::MetadataNodeList list = parent.findNodeRef(id);
    if (index >= list.size()) return nullptr;
    return list[index]->asGroup();
}

// "uri|rel" of every link of the item, in order.
inline std::vector<std::string> links(archive::Item& item) {
    std::vector<std::string> out;
    for (const archive::Link& link : item.getLinks(false)) out.push_back(link.uri + "|" + link.relType);
    return out;
}

// The message a new Parser refuses the document with as no feed of its
// kind; "<parsed>" when it takes the document.
template <class Parser>
std::string refusal(const std::string& doc) {
    Parser parser;
    try {
        parser.parseFeed(doc.data(), doc.size());
    } catch (const rss::Exception& e) {
        return e.what();
    }
    return "<parsed>";
}

// The XML parse error code a new Parser fails the document with; -1 when
// it takes the document.
template <class Parser>
int parseErrorCode(const std::string& doc) {
    Parser parser;
    try {
        parser.parseFeed(doc.data(), doc.size());
    } catch (const expat::ParseFailedException& e) {
        return e.errorCode();
    }
    return -1;
}

}  // namespace rss_test
