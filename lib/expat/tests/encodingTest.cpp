/*
 * Checks how the reader turns documents in different encodings into UTF-8 and which encodings it
 * refuses. A small reader keeps the text of the last closed t element, and the tests feed it raw
 * bytes under a declaration naming the encoding, then compare that text or expat's error code. The
 * switch for the unknown-encoding handler is shared by the tests, so the one that turns it off
 * restores it through a guard.
 */
#include <gtest/gtest.h>

#include <string>

#include "expat/parser.h"

namespace {

class TextParser : public expat::Parser {
public:
    // table() is static because the base constructor needs the address before any member of this
    // class exists.
    TextParser() : Parser(&table()) {}
    std::string text;
    std::string parseText(const std::string& doc) {
        parse(doc.data(), doc.size());
        return text;
    }

private:
    void end() { text = getElementText(); }
    static const expat::HandlerTable& table() {
        static const expat::HandlerEntry entries[] = {
            {1, expat::handler(&TextParser::end), "T", nullptr},
            {-1, nullptr, nullptr, nullptr},
        };
        static const expat::HandlerTable t(entries);
        return t;
    }
};

// The body is raw bytes in the named encoding while the markup around it is ASCII, so only
// encodings that contain ASCII can read the result.
std::string declared(const std::string& encoding, const std::string& body) {
    return "<?xml version='1.0' encoding='" + encoding + "'?><t>" + body + "</t>";
}

struct EncodingSwitch {
    explicit EncodingSwitch(bool on) { expat::setUnknownEncodingHandlerEnabled(on); }
    // Switches back on whatever the earlier state was, so later tests again find the handler
    // working.
    ~EncodingSwitch() { expat::setUnknownEncodingHandlerEnabled(true); }
};

// A bare "windows-" reads 0x80 as the euro sign, just like code page 1252. The split literal
// before "a" keeps that letter out of the hex escape.
TEST(ExpatEncodings, CodePagesThroughTheHandler) {
    struct Case {
        std::string encoding, body, utf8;
    } cases[] = {
        {"windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"WINDOWS-1252", "\x80", "\xE2\x82\xAC"},
        {"windows-", "\x80", "\xE2\x82\xAC"},
        {"iso-8859-15", "\xA4\xBD", "\xE2\x82\xAC\xC5\x93"},
        {"windows-932", "\x93\xFA\x96\x7B" "a", "\xE6\x97\xA5\xE6\x9C\xAC" "a"},
        // Every other encoding iconv knows: single-byte ones, two-byte ones
        // whose trail bytes are ASCII letters and braces, and EUC-JP's
        // three-byte sequences.
        {"KOI8-R", "\xEE\xCF\xD7\xCF\xD3\xD4\xC9", "\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8"},
        {"koi8-r", "\xEE", "\xD0\x9D"},
        {"ISO-8859-5", "\xBC\xD8\xE0", "\xD0\x9C\xD0\xB8\xD1\x80"},
        {"Shift_JIS", "\x93\xFA\x96\x7B\x8C\xEA\x83\x6A\x83\x85\x81\x5B\x83\x58",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x8B\xE3\x83\xA5\xE3\x83\xBC\xE3\x82\xB9"},
        {"EUC-JP", "\x8F\xB0\xA1\xC6\xFC\xCB\xDC", "\xE4\xB8\x82\xE6\x97\xA5\xE6\x9C\xAC"},
        {"GB2312", "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
    };
    for (const auto& c : cases) {
        TextParser p;
        EXPECT_EQ(p.parseText(declared(c.encoding, c.body)), c.utf8) << c.encoding;
    }
}

// Code 18 is expat's unknown encoding, code 4 an invalid token, here a lead byte 0x81 followed by
// a space.
TEST(ExpatEncodings, RefusedAndInvalid) {
    struct Case {
        std::string encoding, body;
        bool handlerOn;
        int code;
    } cases[] = {
        {"windows-1251", "x", false, 18},
        {"windows-65001", "x", true, 18},
        {"windows-99999", "x", true, 18},
        {"windows-12a", "x", true, 18},
        {"x-unknown", "x", true, 18},
        {"windows-932", "\x81\x20", true, 4},
        {"KOI8-R", "x", false, 18},
        // Encodings whose markup is not ASCII, which expat cannot read this
        // way.
        {"IBM037", "x", true, 18},
        {"UTF-7", "x", true, 18},
        {"UCS-4", "x", true, 18},
        {"Shift_JIS", "\x81\x20", true, 4},
    };
    for (const auto& c : cases) {
        EncodingSwitch guard(c.handlerOn);
        TextParser p;
        try {
            p.parseText(declared(c.encoding, c.body));
            ADD_FAILURE() << c.encoding;
        } catch (const expat::ParseFailedException& e) {
            EXPECT_EQ(e.errorCode(), c.code) << c.encoding << ": " << e.what();
        }
    }
}

TEST(ExpatEncodings, OverrideAndUtf16) {
    TextParser p;
    p.setEncodingOverride("windows-1251");
    EXPECT_EQ(p.parseText(declared("utf-8", "\xE0")), "\xD0\xB0");

    TextParser q;
    // The length is explicit because of the zero bytes: 2 for the byte order mark, 6 for the start
    // tag, 2 for the letter, 8 for the end tag.
    std::string utf16 = std::string("\xFF\xFE<\0t\0>\0\x3F\x04<\0/\0t\0>\0", 18);
    EXPECT_EQ(q.parseText(utf16), "\xD0\xBF");
}

// koi8-r is not reported as supported although the reader decodes it through the handler.
TEST(ExpatEncodings, SupportedNames) {
    struct Case {
        const char* name;
        bool supported;
    } cases[] = {{"UTF-8", true},        {"utf-16", true},  {"ISO-8859-1", true}, {"us-ascii", true},
                 {"iso-8859-15", true},  {"Windows-1251", true}, {"windows-", true}, {"koi8-r", false},
                 {"windows", false},     {"", false}};
    for (const auto& c : cases) EXPECT_EQ(expat::isSupportedEncoding(c.name), c.supported) << c.name;
}

}  // namespace
