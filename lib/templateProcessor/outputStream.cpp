#include "templateProcessor/outputStream.h"

#include <cctype>

#include "templateProcessor/templateProcessor.h"

namespace templateProcessor {

namespace {
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
}  // namespace

OutputStream::OutputStream(std::ostream& out, const TemplateProcessor& processor) : processor_(processor), out_(out) {
    buffer_.reserve(1024);
}

OutputStream::~OutputStream() {
    try {
        flush();
    } catch (...) {
        // A failing stream must not end the program from a destructor.
    }
}

void OutputStream::flush() {
    if (buffer_.empty()) return;
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
}

void OutputStream::writeRef(std::string_view text) {
    if (text.empty()) return;
    if ((processor_.flags() & flagRemoveLinkWhitespace) == 0) {
        // One stream write per text: a write per character costs more than
        // the rest of a run together.
        flush();
        out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        return;
    }
    for (char c : text) put(c);
}

void OutputStream::put(char c) {
    if ((processor_.flags() & flagRemoveLinkWhitespace) == 0) {
        flush();
        out_.put(c);
        return;
    }
    buffer_.push_back(c);
    const bool space = isSpace(c);
    switch (state_) {
        case 0:
            if (last_ == '<') {
                if (c == 'a' || c == 'A') {
                    state_ = 1;
                    flush();
                } else if (!space) {
                    flush();
                }
            } else {
                flush();
            }
            break;
        case 1:
            if (c == '>') {
                std::size_t i = buffer_.size() - 1;
                while (i > 0 && isSpace(buffer_[i - 1])) --i;
                bool selfClosing = i > 0 && buffer_[i - 1] == '/';
                flush();
                state_ = selfClosing ? 0 : 2;
            }
            break;
        case 2:
            if (space)
                buffer_.pop_back();
            else
                state_ = 3;
            break;
        case 3:
            if ((c == 'a' || c == 'A') && last_ == '/' && beforeLast_ == '<') {
                std::size_t lt = buffer_.rfind('<');
                if (lt != std::string::npos && lt > 0 && isSpace(buffer_[lt - 1])) {
                    std::size_t keep = lt;
                    while (keep > 0 && isSpace(buffer_[keep - 1])) --keep;
                    if (keep > 0) {
                        buffer_.resize(keep);
                        flush();
                        out_.write("</a", 3);
                    }
                }
                state_ = 0;
            }
            break;
        default:
            flush();
            break;
    }
    if (!space) {
        beforeLast_ = last_;
        last_ = c;
    }
}

}  // namespace templateProcessor
