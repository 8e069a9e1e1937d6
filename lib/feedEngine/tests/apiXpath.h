#pragma once
// Reading the local HTTP interface's XML answers in tests: the texts an
// XPath expression finds, and the error of a generic answer.

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <string>
#include <vector>

namespace api_test {

// The texts (attribute values or element texts) an XPath expression finds;
// a document that does not parse gives {"<not XML>"}.
inline std::vector<std::string> xpath(const std::string& xml, const std::string& expression) {
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return {"<not XML>"};
    std::vector<std::string> out;
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expression.c_str(), context);
    if (result && result->nodesetval) {
        for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
            xmlChar* text = xmlNodeGetContent(result->nodesetval->nodeTab[i]);
            out.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
            xmlFree(text);
        }
    }
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
    return out;
}

// The error element of an answer; empty when there is none.
inline std::string errorOf(const std::string& xml) {
    const std::vector<std::string> errors = xpath(xml, "/rivnoApiResponse/error");
    return errors.empty() ? std::string() : errors.front();
}

}  // namespace api_test
