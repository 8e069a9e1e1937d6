/*
 * Writes one text part of an item either as labelled dump lines to a stream or as three values in
 * a store section. The text is the caller's and is only read here; the dump mode decides between
 * the whole text, a hex listing and a short cut of it, and a failed save is reported by an
 * exception.
 */
#include "archive/itemContent.h"

#include "archive/exception.h"
#include "archive/istring.h"
#include "config/store.h"
#include "misc/textRenderings.h"
#include "xlog/hexDump.h"

namespace archive::detail {

namespace {

constexpr std::size_t kShortDumpBytes = 80;

}  // namespace

void dumpTextPart(std::ostream& out, const char* prefix, int mode, const char* label, const std::string& mediaType,
                  const std::string& languageTag, const std::string& text) {
    const std::string linePrefix = prefix ? prefix : "";
    out << linePrefix << "Media type:   '" << mediaType << "'\n";
    out << linePrefix << "Language tag: '" << languageTag << "'\n";
    const std::string labelColumn = std::string(label) + ":";
    // "Content:" and "Summary:" both pad to the same column as the lines above.
    const std::string padded = labelColumn + std::string(14 - labelColumn.size(), ' ');
    if (mode == kDumpTextWhole) {
        out << linePrefix << padded << "'" << misc::printableString(text.data(), text.size()) << "'\n";
    } else if (mode == kDumpTextHex) {
        out << linePrefix << label << " (" << text.size() << " bytes):\n";
        xlog::hexDump(out, text.data(), text.size(), (linePrefix + "  ").c_str());
    } else {
        std::size_t length = text.size();
        bool cut = false;
        // The cut must not split a UTF-8 character. If a three-byte character starts at offset 79,
        // byte 80 is a continuation byte, so the length drops to 79 and the character is left out
        // whole. Reading text[80] is in range because the text is longer than that.
        if (length > kShortDumpBytes) {
            // Back up to the first byte of the character that holds byte 80.
            length = kShortDumpBytes;
            while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
            cut = true;
        }
        out << linePrefix << padded << "'" << misc::printableString(text.data(), length) << (cut ? " ..." : "")
            << "'\n";
    }
}

void saveTextPart(config::Store& store, std::string_view section, const std::string& prefix, const char* textKey,
                  const std::string& mediaType, const std::string& languageTag, const std::string& text) {
    config::WriteLockedStoreSection target(store, section);
    // Throws before the first value is set, so a section that can't be had gets none of the three.
    if (!target.get()) throw Exception(internal::istring(13290).format(std::string(section)));
    target->setVal(prefix + "MediaType", mediaType);
    target->setVal(prefix + "LanguageTag", languageTag);
    target->setVal(prefix + textKey, text);
}

}  // namespace archive::detail
