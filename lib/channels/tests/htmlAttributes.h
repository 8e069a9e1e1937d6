#pragma once
// The values of one attribute over a whole HTML page, as a browser reads
// them (entities decoded), for the tests that follow addresses onto pages.

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

namespace channels_test {

inline void collectAttributes(xmlNode* node, const std::string& attribute, std::vector<std::string>& values) {
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE) {
            xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(attribute.c_str()));
            if (value) values.emplace_back(reinterpret_cast<const char*>(value));
            xmlFree(value);
        }
        collectAttributes(node->children, attribute, values);
    }
}

inline std::vector<std::string> attributesOf(const std::string& page, const std::string& attribute) {
    std::vector<std::string> values;
    htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr, "UTF-8",
                                    HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    if (doc) collectAttributes(xmlDocGetRootElement(doc), attribute, values);
    xmlFreeDoc(doc);
    return values;
}

// The text as it stands in a feed's XML.
inline std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// Addresses that a second percent-encoding, or an attribute written
// without its escapes, would change.
inline const std::vector<std::string>& trickyAddresses() {
    static const std::vector<std::string> addresses = {
        "http://x.test/search?q=a%20b&x=%2Fy", "http://x.test/wiki/Caf%C3%A9", "http://x.test/img%20a.png",
        "http://x.test/a<b>c?d=\"e\"&f='g'",   "http://x.test/100%",
    };
    return addresses;
}

}  // namespace channels_test
