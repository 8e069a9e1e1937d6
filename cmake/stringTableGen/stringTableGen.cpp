// Build-time generator: turns a module's string tables (lines of
// "<id><TAB><text>", where the text is written as the inside of a C string
// literal) into the module's istring header and a source file that compiles
// the table in and registers it before main runs.
//
// usage: stringTableGen <namespace> <chain name> <include name> <out.h> <out.cpp> <table>...

#include <cctype>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

// Reads all string tables into one map, builds the header and the source in memory, and writes
// each file only if its content differs. Errors in a table go through fail(), which prints file
// and line and returns false, so that readTable() can report and give up in one statement. Nothing
// is written until every table has been read without error.
bool fail(const std::string& file, int line, const std::string& what) {
    std::cerr << file << ":" << line << ": " << what << "\n";
    return false;
}

// Checks that text is a well-formed C string literal body.
bool validLiteral(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // The text is pasted between quotes as it stands, so a bare quote would end the literal
        // early.
        if (text[i] == '"') return false;
        if (text[i] == '\\') {
            // Steps onto the escaped character, so an escaped quote is not taken for a bare one. A
            // backslash at the very end would escape the closing quote.
            if (++i >= text.size()) return false;
            if (!std::strchr("nrt\\\"'x0123456789", text[i])) return false;
        }
    }
    return true;
}

// Adds to entries, which all tables share, so an id must be unique across the tables and not just
// within one.
bool readTable(const std::string& path, std::map<long, std::string>& entries) {
    std::ifstream in(path);
    if (!in) return fail(path, 0, "cannot open");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        // Tables with Windows line ends read the same as others.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // Only the first tab separates; later ones belong to the text.
        size_t tab = line.find('\t');
        if (tab == std::string::npos) return fail(path, n, "expected <id><TAB><text>");
        std::string idText = line.substr(0, tab);
        // Refuses signs and spaces, which std::stol would accept.
        for (char c : idText)
            if (!std::isdigit(static_cast<unsigned char>(c))) return fail(path, n, "bad id '" + idText + "'");
        long id = std::stol(idText);
        std::string text = line.substr(tab + 1);
        if (!validLiteral(text)) return fail(path, n, "text is not a valid string literal body");
        if (!entries.emplace(id, text).second) return fail(path, n, "duplicate id " + idText);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Five arguments are enough: without tables the module gets an empty one. Wrong usage exits
    // with 2, other reported errors with 1.
    if (argc < 6) {
        std::cerr << "usage: stringTableGen <namespace> <chain> <include> <out.h> <out.cpp> <table>...\n";
        return 2;
    }
    std::string ns = argv[1], chain = argv[2], include = argv[3];
    const std::string outH = argv[4], outCpp = argv[5];
    // Sorted by id, so the output does not depend on the order of lines or tables.
    std::map<long, std::string> entries;
    for (int i = 6; i < argc; ++i)
        if (!readTable(argv[i], entries)) return 1;

    // The header depends only on the namespace and chain name. Editing a text therefore leaves it
    // unchanged, and sources that include it need no rebuild.
    std::ostringstream h;
    h << "#pragma once\n// Generated from the module's string tables.\n\n"
      << "#include \"i18n/istring.h\"\n#include \"i18n/resourceBundleChain.h\"\n\n"
      << "namespace " << ns << "::internal {\n\n"
      << "// The module's resource bundle chain (\"" << chain << "\").\n"
      << "i18n::ResourceBundleChain& stringChain();\n\n"
      << "class istring : public i18n::istringBase {\npublic:\n"
      << "    explicit istring(int32_t id) : i18n::istringBase(id, stringChain()) {}\n"
      << "    istring(int32_t id, int32_t index) : i18n::istringBase(id, stringChain(), index) {}\n"
      << "};\n\n}  // namespace " << ns << "::internal\n";

    std::ostringstream c;
    c << "// Generated from the module's string tables.\n\n#include \"" << include << "\"\n\n"
      << "#include \"i18n/stringTable.h\"\n\nnamespace {\n\n"
      << "const i18n::StringTableEntry entries[] = {\n";
    // No escaping is needed after validLiteral(): id 12 with the text Say \"hi\" becomes {12, "Say
    // \"hi\""}.
    for (const auto& [id, text] : entries) c << "    {" << id << ", \"" << text << "\"},\n";
    // C++ allows no array without elements, so an empty table gets one placeholder entry.
    if (entries.empty()) c << "    {0, \"\"},\n";
    // The registration object is a namespace-scope constant built during static initialisation. It
    // shares a source file with stringChain(), so linking that function from a static library
    // brings the table along.
    c << "};\n\nconst i18n::StringTableRegistration registration(entries);\n\n}  // namespace\n\n"
      << "namespace " << ns << "::internal {\n\n"
      << "i18n::ResourceBundleChain& stringChain() {\n"
      << "    // Never destroyed: strings may still be built by static destructors.\n"
      << "    static i18n::ResourceBundleChain* chain = new i18n::ResourceBundleChain(\"" << chain << "\");\n"
      << "    (void)registration;\n"
      << "    return *chain;\n}\n\n}  // namespace " << ns << "::internal\n";

    // Write only when changed, so an unchanged table rebuilds nothing.
    auto writeIfChanged = [](const std::string& path, const std::string& text) {
        std::ifstream old(path, std::ios::binary);
        std::ostringstream current;
        current << old.rdbuf();
        // The stream is tested too, so a file that does not exist yet is never taken for
        // unchanged.
        if (old && current.str() == text) return true;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        return static_cast<bool>(out);
    };
    if (!writeIfChanged(outH, h.str()) || !writeIfChanged(outCpp, c.str())) {
        std::cerr << "cannot write output\n";
        return 1;
    }
    return 0;
}
