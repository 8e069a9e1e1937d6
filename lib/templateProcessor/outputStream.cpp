#include "templateProcessor/outputStream.h"

#include <cctype>

#include "misc/threadSpares.h"
#include "templateProcessor/templateProcessor.h"

namespace templateProcessor {

namespace {
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
constexpr size_t kPendingLimit = 16 * 1024;
constexpr size_t kInitialPending = 1000;
// A buffer grown past this is not kept for the thread's next stream.
constexpr size_t kKeptPendingLimit = 2 * kPendingLimit;

// The output buffer of the thread's last stream, emptied, for its next
// one: each answer of the local interface and each page is a stream of its
// own, and set its buffer aside anew. A stream made while another of the
// thread is open (a value rendered inside a run) sets aside its own. A
// stream ended late in the thread's end, once the buffer has gone, keeps
// nothing.
struct KeptPending {
    std::string buffer;
    const OutputStream* user = nullptr;
};
using ThreadPending = misc::ThreadKept<KeptPending>;
}  // namespace

// Most runs answer a small call of the local interface, for which the
// 17 KB once set aside were two allocations of sizes the allocator keeps
// no per-thread cache of: a small answer fits the first kilobyte, one
// allocation the allocator hands out from its cache, and a large page
// grows the buffer to the limit once. The link white space buffer grows
// only in runs that remove it.
OutputStream::OutputStream(std::ostream& out, const TemplateProcessor& processor) : processor_(processor), processorFlags_(&processor.flagsWord()), out_(&out) {
    KeptPending* kept = ThreadPending::get();
    if (kept && !kept->user) {
        kept->user = this;
        pending_.swap(kept->buffer);
    }
    pending_.reserve(kInitialPending);
}

OutputStream::OutputStream(std::string& out, const TemplateProcessor& processor)
    : processor_(processor), processorFlags_(&processor.flagsWord()), text_(&out) {}

OutputStream::~OutputStream() {
    try {
        flush();
    } catch (...) {
        // A failing stream must not end the program from a destructor.
    }
    KeptPending* kept = ThreadPending::existing();
    if (!kept || kept->user != this) return;
    kept->user = nullptr;
    pending_.clear();
    if (pending_.capacity() <= kKeptPendingLimit) kept->buffer.swap(pending_);
}

void OutputStream::append(std::string_view text) {
    if (text_) {
        text_->append(text);
        return;
    }
    if (pending_.size() + text.size() > kPendingLimit && !pending_.empty()) {
        out_->write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
        pending_.clear();
    }
    if (text.size() >= kPendingLimit) {
        out_->write(text.data(), static_cast<std::streamsize>(text.size()));
        return;
    }
    pending_.append(text);
}

void OutputStream::commit() {
    if (buffer_.empty()) return;
    append(buffer_);
    buffer_.clear();
}

void OutputStream::flush() {
    commit();
    if (pending_.empty()) return;
    out_->write(pending_.data(), static_cast<std::streamsize>(pending_.size()));
    pending_.clear();
}

void OutputStream::writeHeldRef(std::string_view text) {
    if (text.empty()) return;
    if ((processor_.flags() & flagRemoveLinkWhitespace) == 0) {
        commit();
        append(text);
        return;
    }
    size_t i = 0;
    while (i < text.size()) {
        // Inside an opening link tag only its '>' matters, and inside the
        // link's text only a '<' can begin its end tag (unless one just
        // did): the characters before them are held back in one piece, as
        // put() would hold them one by one.
        const bool endTagBegun = last_ == '<' || (last_ == '/' && beforeLast_ == '<');
        if (state_ == 1 || (state_ == 3 && !endTagBegun)) {
            const size_t stop = text.find(state_ == 1 ? '>' : '<', i);
            const size_t end = stop == std::string_view::npos ? text.size() : stop;
            if (end > i) {
                const std::string_view run = text.substr(i, end - i);
                buffer_.append(run);
                noteLastChars(run);
                i = end;
                continue;
            }
        }
        if (state_ != 0 || last_ == '<') {
            put(text[i++]);
            continue;
        }
        // Outside a link and not just after a '<', every character is
        // final as it comes: the text up to and with the next '<' goes out
        // in one piece, and the last two characters that are not white
        // space are remembered as put() does.
        const size_t lt = text.find('<', i);
        const size_t end = lt == std::string_view::npos ? text.size() : lt + 1;
        const std::string_view run = text.substr(i, end - i);
        commit();
        append(run);
        noteLastChars(run);
        i = end;
    }
}

void OutputStream::noteLastChars(std::string_view run) {
    size_t k = run.size();
    while (k > 0 && isSpace(run[k - 1])) --k;
    if (k > 0) {
        size_t b = k - 1;
        while (b > 0 && isSpace(run[b - 1])) --b;
        beforeLast_ = b > 0 ? run[b - 1] : last_;
        last_ = run[k - 1];
    }
}

void OutputStream::put(char c) {
    if ((processor_.flags() & flagRemoveLinkWhitespace) == 0) {
        commit();
        append(std::string_view(&c, 1));
        return;
    }
    buffer_.push_back(c);
    const bool space = isSpace(c);
    switch (state_) {
        case 0:
            if (last_ == '<') {
                if (c == 'a' || c == 'A') {
                    state_ = 1;
                    commit();
                } else if (!space) {
                    commit();
                }
            } else {
                commit();
            }
            break;
        case 1:
            if (c == '>') {
                std::size_t i = buffer_.size() - 1;
                while (i > 0 && isSpace(buffer_[i - 1])) --i;
                bool selfClosing = i > 0 && buffer_[i - 1] == '/';
                commit();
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
                        commit();
                        append("</a");
                    }
                }
                state_ = 0;
            }
            break;
        default:
            commit();
            break;
    }
    if (!space) {
        beforeLast_ = last_;
        last_ = c;
    }
}

}  // namespace templateProcessor
