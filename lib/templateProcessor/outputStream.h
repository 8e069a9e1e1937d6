#pragma once
// Everything a template run writes goes through one OutputStream. With the
// processor's flagRemoveLinkWhitespace set it holds characters back so that
// the white space just inside link elements can be dropped; otherwise what
// is written goes straight to the wrapped stream, a whole text at a time,
// or onto the end of the text it writes into.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace templateProcessor {

class TemplateProcessor;

// Of a processor's flag word (see templateProcessor.h): drop the white
// space just inside link elements.
inline constexpr uint32_t flagRemoveLinkWhitespace = 0x02;

class OutputStream {
public:
    OutputStream(std::ostream& out, const TemplateProcessor& processor);
    // Appends to the text: an answer rendered for the wire goes through no
    // stream and no buffer of its own.
    OutputStream(std::string& out, const TemplateProcessor& processor);
    virtual ~OutputStream();
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;

    void put(char c);
    void writeText(const std::string& text) { writeRef(text); }
    // Straight onto the end of the text when nothing is held back: an
    // answer's pieces and values, a dozen a small answer, each went
    // through three calls to get there.
    void writeRef(std::string_view text) {
        if (text_ && buffer_.empty() && (*processorFlags_ & flagRemoveLinkWhitespace) == 0) {
            text_->append(text);
            return;
        }
        writeHeldRef(text);
    }
    void flush();

private:
    void writeHeldRef(std::string_view text);
    // What buffer_ holds is final: it joins the output.
    void commit();
    void append(std::string_view text);
    // last_ and beforeLast_ after the run's characters, white space skipped.
    void noteLastChars(std::string_view run);

    const TemplateProcessor& processor_;
    // The processor's flag word, read for every write.
    const uint32_t* processorFlags_;
    // One of the two.
    std::ostream* out_ = nullptr;
    std::string* text_ = nullptr;
    // Final output on its way to the stream: written in large pieces, as a
    // stream write per piece of template text or value cost more than the
    // rest of a page's run.
    std::string pending_;
    // Characters held back while they may still be dropped.
    std::string buffer_;
    int state_ = 0;
    char last_ = static_cast<char>(0xFF);
    char beforeLast_ = static_cast<char>(0xFF);
};

}  // namespace templateProcessor
