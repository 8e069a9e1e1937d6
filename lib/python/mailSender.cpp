/*
 * Builds a MIME mail in memory and hands it to libcurl over SMTP. deliverMail drives the rest: it
 * copies the shared configuration, checks the account and every text bound for a header, parses
 * the addresses, drops attachments over the size limit, has buildMailMessage assemble the text,
 * and then logs or sends it. Parsing gives each address two forms, one for the visible headers and
 * one for the SMTP envelope, and BCC recipients appear in the envelope alone. Failures found here
 * leave as PythonException with a numbered message. The configuration sits in file-wide variables
 * under a mutex, the attachment limit in an atomic.
 */
#include "python/mailSender.h"

#include "misc/threadSafety.h"
#include "python/exception.h"
#include "python/istring.h"
#include "tools/emailSettings.h"
#include "tools/numberText.h"
#include "xlog/messageGroup.h"
#include "xlog/messageLog.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string_view>

namespace python {

MessageGroup tandrelGroup("Tandrel", "");
MessageGroup tandrelProgressGroup("TandrelProgress", "");
MessageGroup operationsGroup("Operations", "");

using internal::istring;

namespace {

// Guards the three variables below it, which configureMailScript writes together and deliverMail
// copies together, so a mail never mixes old and new values.
std::mutex configMutex;
std::string xMailerHeader;
bool dryRunMode = false;
bool dumpMessages = false;
// In megabytes of 1048576 bytes: 0 stands for the default of 50, a negative value for no limit. It
// is atomic, so it needs no configMutex.
std::atomic<int32_t> maxAttachmentMegabytes{0};
// Held by deliverMail from just after its first log line until it returns, so one mail is built
// and sent at a time. configMutex is taken while this is held; code that takes both must keep that
// order.
CThreadSafetyEx sendLock;

// Refuses text with a carriage return, a line feed or a NUL, because a line break inside a header
// value would begin a header line of its own. The error quotes the text only up to the first line
// break.
void checkHeaderText(const std::string& text) {
    // The length of 3 is needed: built from the bare literal, the string would end at the NUL and
    // the NUL would not be searched for.
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        throw PythonException(istring(13917).format("\"" + text.substr(0, text.find_first_of("\r\n")) + "\""));
}

// Turns each 3 bytes into 4 characters, padding the last group with "=": one byte left over gives
// two characters and "==". A non-empty result is broken into lines that each end in CRLF.
std::string base64(const std::string& data) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t line = 0;
    for (size_t i = 0; i < data.size(); i += 3) {
        // The casts through uint8_t matter: where char is signed, a byte such as 0xE9 would
        // otherwise be sign-extended and spoil the bits of its neighbours.
        const uint32_t n = (uint32_t(uint8_t(data[i])) << 16) |
                           (i + 1 < data.size() ? uint32_t(uint8_t(data[i + 1])) << 8 : 0) |
                           (i + 2 < data.size() ? uint32_t(uint8_t(data[i + 2])) : 0);
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += i + 1 < data.size() ? table[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? table[n & 63] : '=';
        // 19 groups of 4 are 76 characters, made from 57 bytes. Input of exactly 57 bytes gets its
        // line break here, and the check after the loop adds no second one.
        if (++line == 19) {  // 76 characters a line
            out += "\r\n";
            line = 0;
        }
    }
    // The result ends in CRLF even for empty data, since buildMailMessage puts the next boundary
    // straight after it and a boundary must start a line.
    if (line != 0 || out.empty()) out += "\r\n";
    return out;
}

// A header line's length that every mail program takes (the hard limit is
// 998).
constexpr size_t kFoldWidth = 78;
// An encoded word is at most 75 characters: "=?utf-8?b?" and "?=" leave
// 63, 15 groups of 4: 45 bytes.
constexpr size_t kEncodedWordBytes = 45;

bool isPlainHeaderText(std::string_view text) {
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

// The bytes of the UTF-8 character that starts at i; a stray byte counts
// alone, so no byte is ever lost.
size_t characterLength(std::string_view text, size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. ASCII and a
    // continuation byte met out of place give 1.
    const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    if (i + length > text.size()) return 1;
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 1;
    return length;
}

// Encoded words, each whole characters and at most 75 characters long, one
// to a line after the first: a long text stays readable by every reader and
// within the line limit.
std::string encodedWords(std::string_view text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size()) {
            const size_t length = characterLength(text, end);
            // A character that would pass 45 bytes moves whole to the next word: of 23 two-byte
            // characters, 22 (44 bytes) go in the first word and one in the second. A character
            // has at most 4 bytes, so each word takes at least one and the outer loop always
            // advances.
            if (end + length - start > kEncodedWordBytes) break;
            end += length;
        }
        std::string word;
        // 45 bytes make 60 characters, so base64 adds only its closing CRLF, which must not end up
        // inside the encoded word. With the 12 characters around it the word is 72 long.
        for (char c : base64(std::string(text.substr(start, end - start))))
            if (c != '\r' && c != '\n') word += c;
        // The blank after the line break marks a continuation of the header. Mail readers drop the
        // white space between neighbouring encoded words, so the text joins up again without a
        // gap.
        if (!out.empty()) out += "\r\n ";
        out += "=?utf-8?b?" + word + "?=";
        start = end;
    }
    return out;
}

// A header value after its name: plain when it is printable ASCII and its
// line fits, else encoded words.
std::string headerText(const std::string& name, const std::string& text) {
    // The 2 is for the ": " after the name. For "Subject" that leaves 78 - 9 = 69 characters; a
    // longer subject is encoded even when it is plain ASCII.
    if (isPlainHeaderText(text) && name.size() + 2 + text.size() <= kFoldWidth) return text;
    return encodedWords(text);
}

// ---- Addresses ----

std::string joinAddresses(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& address : list) {
        if (!out.empty()) out += ", ";
        out += address;
    }
    return out;
}

// The test for 0 is needed because strchr also finds the string's closing NUL and would let a NUL
// byte through.
bool isAtext(unsigned char c) {
    // Bytes above ASCII: an address in UTF-8 is sent as it is.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
           (c != 0 && std::strchr("!#$%&'*+-/=?^_`{|}~", c) != nullptr);
}

// Atoms joined by single dots: "a.b" passes, while "a..b", ".a", "a." and the empty text do not.
bool isDotAtom(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos)
        return false;
    for (unsigned char c : text)
        if (c != '.' && !isAtext(c)) return false;
    return true;
}

// A quoted local part or a domain literal without the blanks and the
// brackets and commas that would end an address in the SMTP commands.
bool isDelimited(std::string_view text, char open, char close) {
    if (text.size() < 2 || text.front() != open || text.back() != close) return false;
    // Looks only at what lies between the two delimiters, so a closing character found here is one
    // too many and refuses the text.
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == ',' || c == '[' || c == ']' || c == '"')
            return false;
        if (c == '\\') {
            // A backslash may escape only inside quotes, and only a character before the closing
            // quote: in the four characters "a\" it would escape the closing quote itself, so that
            // text is refused.
            if (open != '"' || i + 2 >= text.size()) return false;
            const unsigned char next = static_cast<unsigned char>(text[++i]);
            if (next <= 0x20 || next == 0x7f || next == '<' || next == '>' || next == ',') return false;
        }
    }
    return true;
}

// Splits at the last "@", because a quoted local part may hold one itself while neither form of
// domain takes a quote. The limits are counted in bytes: 64 for the local part, 254 for the whole.
bool isAddrSpec(std::string_view text) {
    const size_t at = text.rfind('@');
    if (at == std::string_view::npos || text.size() > 254) return false;
    const std::string_view local = text.substr(0, at), domain = text.substr(at + 1);
    return local.size() <= 64 && (isDotAtom(local) || isDelimited(local, '"', '"')) &&
           (isDotAtom(domain) || isDelimited(domain, '[', ']'));
}

// A display name before "<address>": words of atoms (dots allowed, as in
// "John Q. Public") and quoted strings.
bool isPhrase(std::string_view text) {
    // Each branch moves i past what it has accepted. Empty text passes, which lets parseMailbox
    // take "<address>" without a name.
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == ' ' || c == '\t' || c == '.' || isAtext(c)) {
            ++i;
        } else if (c == '"') {
            for (++i;; ++i) {
                if (i >= text.size()) return false;
                const unsigned char q = static_cast<unsigned char>(text[i]);
                if (q == '"') break;
                if ((q < 0x20 && q != '\t') || q == 0x7f) return false;
                // Steps over the escaped character, so that \" does not end the quoted string; a
                // backslash at the very end leaves the string unclosed and is refused.
                if (q == '\\' && ++i >= text.size()) return false;
            }
            ++i;
        } else {
            return false;
        }
    }
    return true;
}

// Strips only blanks and tabs at both ends. Line breaks stay in, so the checks that follow still
// see them.
std::string trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// Used for addresses quoted in error messages: control characters become "?", so the message stays
// on one line.
std::string printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
    return out;
}

// The two forms are kept apart because a display name, perhaps encoded, may go in a header but not
// in an SMTP command.
struct Mailbox {
    std::string header;    // as the header shows it
    std::string envelope;  // the bare address for MAIL FROM and RCPT TO
};

// "address" or "Display Name <address>".
Mailbox parseMailbox(const std::string& text) {
    const std::string whole = trimmed(text);
    const auto refuse = [&] { return PythonException(istring(13919).format("\"" + printable(whole) + "\"")); };
    // Tried first, so a bare address serves as both forms. An empty text fails here and then finds
    // no "<", so back() is never called on an empty string.
    if (isAddrSpec(whole)) return {whole, whole};
    // Searching from the end skips any "<" inside a quoted display name.
    const size_t open = whole.rfind('<');
    if (open == std::string::npos || whole.back() != '>') throw refuse();
    const std::string address = whole.substr(open + 1, whole.size() - open - 2);
    const std::string name = trimmed(std::string_view(whole).substr(0, open));
    if (!isAddrSpec(address) || !isPhrase(name)) throw refuse();
    if (name.empty()) return {address, address};
    return {(isPlainHeaderText(name) ? name : encodedWords(name)) + " <" + address + ">", address};
}

// Every entry may hold several addresses apart by "," or ";" (the form the
// settings store); separators inside quotes or angle brackets do not count.
std::vector<Mailbox> parseMailboxes(const std::vector<std::string>& entries) {
    std::vector<Mailbox> out;
    for (const std::string& entry : entries) {
        bool quoted = false, angled = false;
        size_t start = 0;
        // Runs one step past the end, where a made-up "," closes the last piece: "a;b" is cut at 1
        // and at 3. Blank pieces are dropped, so a trailing separator does no harm.
        for (size_t i = 0; i <= entry.size(); ++i) {
            const char c = i < entry.size() ? entry[i] : ',';
            if (quoted) {
                // Skips the escaped character, so an escaped quote does not end the quoted part.
                if (c == '\\') ++i;
                else if (c == '"') quoted = false;
                continue;
            }
            if (c == '"') quoted = true;
            else if (c == '<') angled = true;
            else if (c == '>') angled = false;
            else if ((c == ',' || c == ';') && (!angled || i == entry.size())) {
                const std::string piece = entry.substr(start, std::min(i, entry.size()) - start);
                if (!trimmed(piece).empty()) out.push_back(parseMailbox(piece));
                start = i + 1;
            }
        }
        // Inside an open quote the made-up comma is ignored too, so the last piece was never
        // taken. Throwing here keeps that recipient from vanishing silently.
        if (quoted) throw PythonException(istring(13919).format("\"" + printable(trimmed(entry)) + "\""));
    }
    return out;
}

// An address header folded between addresses.
std::string addressHeader(const std::string& name, const std::vector<Mailbox>& list) {
    std::string out = name + ": ";
    size_t lineLength = out.size();
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string& text = list[i].header;
        if (i > 0) {
            out += ",";
            // An encoded name may already hold line breaks, so only its part up to the first one
            // has to fit on the current line.
            const size_t firstLine = std::min(text.find('\r'), text.size());
            // The 2 stands for the comma and the blank. After "To: " and a 30-character address
            // the line has 34 characters: 42 more still fit (34 + 2 + 42 = 78), 43 start a new
            // line.
            if (lineLength + 2 + firstLine > kFoldWidth) {
                out += "\r\n ";
                lineLength = 1;
            } else {
                out += " ";
                lineLength += 2;
            }
        }
        out += text;
        const size_t lastBreak = text.rfind('\n');
        // After a text with breaks of its own only what follows the last one counts, including the
        // blank that starts the continuation line.
        lineLength = lastBreak == std::string::npos ? lineLength + text.size() : text.size() - lastBreak - 1;
    }
    return out + "\r\n";
}

// Goes by the text after the last dot, ignoring case: "a.tar.PDF" gives application/pdf. A name
// without a dot or with an unlisted ending falls through to the general binary type.
std::string contentTypeFor(const std::string& name) {
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    static const std::pair<const char*, const char*> types[] = {
        {"txt", "text/plain"}, {"html", "text/html"}, {"htm", "text/html"},  {"xml", "text/xml"},
        {"csv", "text/csv"},   {"png", "image/png"},  {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},  {"pdf", "application/pdf"}, {"mp3", "audio/mpeg"}};
    for (const auto& [e, type] : types)
        if (strcasecmp(ext.c_str(), e) == 0) return type;
    return "application/octet-stream";
}

// Loads the whole file into memory as raw bytes. An empty file gives an empty string: the
// insertion then only sets the stream's fail bit, which str() does not look at.
std::string readWhole(const tools::FilePath& path) {
    std::ifstream in(path.str(), std::ios::binary);
    if (!in) throw PythonException(istring(13918).format(path.str() + ": " + std::strerror(errno)));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The result is placed between quotes in the Content-Disposition header, where a quote would end
// the name, a backslash would escape the next character and a line break would end the header.
std::string safeFileName(const std::string& name) {
    std::string out;
    for (char c : name)
        if (c != '"' && c != '\\' && c != '\r' && c != '\n' && c != '\0') out += c;
    return out;
}

std::string mailDate() {
    char text[64];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a buffer of the caller's, so other threads converting times cannot
    // overwrite it.
    localtime_r(&now, &local);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S %z", &local);
    return text;
}

// Indents each line by two blanks for the log; a final line break gets none after it, so "a\nb\n"
// becomes "  a\n  b\n".
std::string indented(const std::string& text) {
    std::string out = "  ";
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '\n' && i + 1 < text.size()) out += "  ";
    }
    return out;
}

// Read position in a message that it only points to; the string must stay unchanged and alive
// while curl reads.
struct Upload {
    const std::string* data;
    size_t offset = 0;
};

// curl calls this again and again for the next piece. Once offset reaches the size it returns 0,
// which tells curl that the message is complete.
size_t readMessage(char* buffer, size_t size, size_t count, void* user) {
    Upload* upload = static_cast<Upload*>(user);
    const size_t n = std::min(size * count, upload->data->size() - upload->offset);
    std::memcpy(buffer, upload->data->data() + upload->offset, n);
    upload->offset += n;
    return n;
}

// The protocol trace without the login step's credentials.
int traceConversation(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    std::string* trace = static_cast<std::string*>(user);
    // Message data sent is left out, so the trace holds the conversation and not the mail's
    // content. The callback has to return 0 in every case.
    if (type != CURLINFO_HEADER_IN && type != CURLINFO_HEADER_OUT && type != CURLINFO_TEXT) return 0;
    std::string text(data, size);
    if (type == CURLINFO_HEADER_OUT) {
        // Outgoing lines are shown only when they start with a command listed here. Answers in a
        // login exchange carry no command word, so whatever is not recognised is masked; a new
        // command has to be added to the list to become visible.
        if (text.rfind("AUTH", 0) == 0)
            text = "AUTH ********\r\n";
        else if (text.rfind("EHLO", 0) != 0 && text.rfind("HELO", 0) != 0 && text.rfind("MAIL", 0) != 0 &&
                 text.rfind("RCPT", 0) != 0 && text.rfind("DATA", 0) != 0 && text.rfind("QUIT", 0) != 0 &&
                 text.rfind("STARTTLS", 0) != 0)
            text = "********\r\n";  // a login answer
    }
    *trace += (type == CURLINFO_HEADER_OUT ? "> " : type == CURLINFO_HEADER_IN ? "< " : "* ") + text;
    return 0;
}

}  // namespace

// Takes effect from the next mail: deliverMail works on copies, so one already past its copying
// step keeps the old values.
void configureMailScript(const std::string& xMailer, bool dryRun, bool dumpMessage) {
    std::lock_guard<std::mutex> guard(configMutex);
    xMailerHeader = xMailer;
    dryRunMode = dryRun;
    dumpMessages = dumpMessage;
}

void setMaxEmailAttachmentSize(int32_t megabytes) { maxAttachmentMegabytes.store(megabytes); }

// Expects from as a finished header value and inserts it as it is, while to, cc and replyTo are
// parsed here and can throw. There is no parameter for BCC recipients, so they cannot show up in
// the message.
std::string buildMailMessage(const std::string& from, const std::string& replyTo, const std::vector<std::string>& to,
                             const std::vector<std::string>& cc, const std::string& subject, const std::string& body,
                             bool bodyIsHtml, const std::vector<MailAttachment>& attachments,
                             const std::string& xMailer) {
    std::random_device random;
    // Base64 has no "_" in its alphabet and every part below is base64, so the boundary cannot
    // occur inside a part whatever the body or an attachment holds.
    const std::string boundary = "=_rivno_" + std::to_string(random()) + std::to_string(random());
    std::string m;
    m += "From: " + from + "\r\n";
    if (const std::vector<Mailbox> list = parseMailboxes(to); !list.empty()) m += addressHeader("To", list);
    if (const std::vector<Mailbox> list = parseMailboxes(cc); !list.empty()) m += addressHeader("CC", list);
    if (const std::vector<Mailbox> list = parseMailboxes({replyTo}); !list.empty())
        m += addressHeader("Reply-To", list);
    if (!subject.empty()) m += "Subject: " + headerText("Subject", subject) + "\r\n";
    m += "Date: " + mailDate() + "\r\n";
    if (!xMailer.empty()) m += "X-Mailer: " + xMailer + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    // The quotes are required because the boundary contains "=". The empty line after this header
    // ends the mail's own headers.
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    m += "--" + boundary + "\r\n";
    m += std::string("Content-Type: text/") + (bodyIsHtml ? "html" : "plain") + "; charset=\"utf-8\"\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    m += base64(body);
    for (const MailAttachment& attachment : attachments) {
        std::string name = attachment.attachAs;
        // Without a name of its own the attachment goes by its file's name. Cleaning comes after
        // this choice, so it covers both.
        if (name.empty()) name = attachment.file.fileName();
        name = safeFileName(name);
        const std::string bytes = readWhole(attachment.file);
        m += "--" + boundary + "\r\n";
        m += "Content-Type: " + contentTypeFor(name) + "\r\n";
        m += "Content-Transfer-Encoding: base64\r\n";
        m += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n";
        m += base64(bytes);
    }
    // The two dashes at the end mark the last boundary; without them a reader cannot tell that the
    // message is complete.
    m += "--" + boundary + "--\r\n";
    return m;
}

void deliverMail(const std::string& fromAddress, const std::string& replyToAddress,
                 const tools::SmtpServerConfig& settings, const std::vector<std::string>& to,
                 const std::vector<std::string>& cc, const std::vector<std::string>& bcc, const std::string& subject,
                 const std::string& body, bool bodyIsHtml, const std::vector<MailAttachment>& attachments,
                 std::string* output) {
    std::string description = joinAddresses(to);
    // Closes up the list for the log: "a, b" becomes "a,b". Each pass removes one blank, so the
    // loop ends.
    for (std::string::size_type at; (at = description.find(", ")) != std::string::npos;) description.erase(at + 1, 1);
    if (!to.empty() && (!cc.empty() || !bcc.empty())) description += " and others";
    if (to.empty() && (!cc.empty() || !bcc.empty())) description = " CC/BCC recipients";
    if (tandrelGroup.enabled())
        XLOG(tandrelGroup) << "Sending email to " << description << ": " << subject << std::endl;
    else
        XLOG(operationsGroup) << "Sending email to " << description << ": " << subject << std::endl;

    CThreadSafetyExLock guard(&sendLock);
    std::string xMailer;
    bool dryRun, dump;
    {
        // Held just for the copying, so that configureMailScript does not wait for a mail that is
        // being sent.
        std::lock_guard<std::mutex> config(configMutex);
        xMailer = xMailerHeader;
        dryRun = dryRunMode;
        dump = dumpMessages;
    }
    // All three are required even when login is off or the run is dry, as these checks come before
    // either is looked at.
    if (settings.getAddress().empty()) throw PythonException(istring(13913));
    if (settings.getUserName().empty()) throw PythonException(istring(13914));
    if (settings.getPassword().empty()) throw PythonException(istring(13915));

    std::string from = !trimmed(fromAddress).empty() ? fromAddress : settings.getFromAddress();
    // An empty envelope sender is a bounce's: servers refuse the mail or
    // file it as spam, and no failure report ever comes back. The account
    // name stands in only where it is an address itself.
    if (trimmed(from).empty()) {
        if (!isAddrSpec(trimmed(settings.getUserName()))) throw PythonException(istring(13920));
        from = trimmed(settings.getUserName());
    }
    const std::string replyTo = !replyToAddress.empty() ? replyToAddress : settings.getReplyToAddress();
    std::vector<std::string> entries = to;
    entries.insert(entries.end(), cc.begin(), cc.end());
    entries.insert(entries.end(), bcc.begin(), bcc.end());
    // Done before any header is built. The subject and the X-Mailer text have no parser that would
    // refuse a line break later, so this check must cover them.
    for (const std::string& text : entries) checkHeaderText(text);
    for (const std::string* text : std::vector<const std::string*>{&from, &replyTo, &subject, &xMailer, &settings.getAddress()})
        checkHeaderText(*text);
    // The envelope takes bare addresses only: anything else would become a
    // parameter or a further recipient of the SMTP commands.
    std::vector<std::string> recipients;
    // To, CC and BCC together form the envelope. An address given twice is listed twice.
    for (const Mailbox& mailbox : parseMailboxes(entries)) recipients.push_back(mailbox.envelope);
    if (recipients.empty()) throw PythonException(istring(13916));
    const std::vector<Mailbox> senders = parseMailboxes({from});
    // MAIL FROM takes a single address, so a sender such as "a, b" is refused even when both
    // halves are valid.
    if (senders.size() != 1) throw PythonException(istring(13919).format("\"" + printable(from) + "\""));
    const Mailbox& sender = senders.front();

    std::string warnings;
    std::vector<MailAttachment> kept;
    const int32_t maxMegabytes = maxAttachmentMegabytes.load() == 0 ? 50 : maxAttachmentMegabytes.load();
    for (const MailAttachment& attachment : attachments) {
        if (maxMegabytes < 0) {
            kept.push_back(attachment);
            continue;
        }
        struct stat st {};
        if (::stat(attachment.file.str().c_str(), &st) != 0) continue;
        // The cast keeps the product in 64 bits: 2048 * 1048576 is 2147483648, one more than an
        // int32_t holds. A file of exactly the limit is still sent.
        if (st.st_size > int64_t(maxMegabytes) * 1048576) {
            const std::string warning = istring(13909).format(tools::formatByteSize(st.st_size), attachment.file.str());
            XLOG_ALWAYS() << warning << std::endl;
            warnings += warning + "\n";
            continue;
        }
        kept.push_back(attachment);
    }
    // The warnings go above the body, so the recipient also learns which attachments were left
    // out.
    const std::string text = warnings.empty() ? body : warnings + "\n" + body;
    const std::string message =
        buildMailMessage(sender.header, replyTo, to, cc, subject, text, bodyIsHtml, kept, xMailer);

    // Comes after all checks and after the attachments were read, so a dry run reports the same
    // errors in these as a real one. It leaves output untouched.
    if (dryRun) {
        XLOG_ALWAYS() << "WARNING: Sending emails has been disabled.\n" << indented(message) << std::endl;
        return;
    }
    if (dump) {
        XLOG_ALWAYS() << "SMTP config: " << settings.getAddress() << " (" << settings.getUserName()
                      << ") ; login=" << settings.getLogin() << " ; ssl=" << settings.getUseSsl()
                      << " ; tls=" << settings.getUseTls() << "\nEmail dump:\n"
                      << indented(message) << std::endl;
    }

    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw PythonException(istring(13918).format("curl"));
    const std::string url = std::string(settings.getUseSsl() ? "smtps://" : "smtp://") + settings.getAddress();
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(curl.get(), CURLOPT_USE_SSL, settings.getUseTls() ? CURLUSESSL_ALL : CURLUSESSL_TRY);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
    // Limits the whole transfer to 300 seconds, connecting included. sendLock is held meanwhile,
    // so this also bounds how long one transfer keeps other mails waiting.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 300L);
    // Keeps curl from using signals for its timeouts, which do not go together with several
    // threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    if (settings.getLogin()) {
        curl_easy_setopt(curl.get(), CURLOPT_USERNAME, settings.getUserName().c_str());
        curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, settings.getPassword().c_str());
    }
    const std::string envelopeFrom = "<" + sender.envelope + ">";
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_FROM, envelopeFrom.c_str());
    // curl keeps only the pointer to this list, so it has to live until the transfer is over.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> rcpt(nullptr, curl_slist_free_all);
    for (const std::string& address : recipients) {
        curl_slist* next = curl_slist_append(rcpt.get(), ("<" + address + ">").c_str());
        // Append returns the head of the same list, so ownership is let go first; reset alone
        // would free the list that next still points to.
        rcpt.release();
        rcpt.reset(next);
    }
    curl_easy_setopt(curl.get(), CURLOPT_MAIL_RCPT, rcpt.get());
    Upload upload{&message};
    curl_easy_setopt(curl.get(), CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(curl.get(), CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl.get(), CURLOPT_UPLOAD, 1L);
    std::string trace;
    const bool logProgress = output != nullptr || tandrelProgressGroup.enabled();
    if (logProgress) {
        trace = "Connecting to " + settings.getAddress() + "...\n";
        curl_easy_setopt(curl.get(), CURLOPT_DEBUGFUNCTION, traceConversation);
        curl_easy_setopt(curl.get(), CURLOPT_DEBUGDATA, &trace);
        curl_easy_setopt(curl.get(), CURLOPT_VERBOSE, 1L);
    }
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, errorBuffer);
    const CURLcode rc = curl_easy_perform(curl.get());
    // Handed over before the result is looked at, so the caller has the conversation even when the
    // exception below is thrown.
    if (output != nullptr) *output = trace;
    if (!trace.empty())
        XLOG_ALWAYS() << (tandrelProgressGroup.enabled() ? "SMTP conversation:\n" : "Unexpected script output:\n")
                      << indented(trace) << std::endl;
    if (rc != CURLE_OK) {
        // curl does not fill the buffer for every error; the general text for the code stands in
        // when it is still empty.
        const std::string reason = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(rc);
        XLOG(tandrelGroup) << "Python error: " << reason << std::endl;
        throw PythonException(istring(13918).format(reason));
    }
}

}  // namespace python
