/*
 * Feeds a message log through string streams and compares the bytes that come out, covering prefix
 * fields, line starts, group switches, attaching and indentation. LogFixture replaces the clock
 * and thread id with constants, so prefixes can be compared exactly. The last test uses the
 * process log instead: sixteen threads write three-line statements to a file, which is then read
 * back to check that no statement was cut. It must detach that log before its locals are
 * destroyed.
 */
#include "misc/threadSafety.h"
#include "testing/tempDir.h"
#include "xlog/messageLog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// Month 11 is December, since months count from zero, and 7,123,456 elapsed microseconds show as
// [123456], the remainder within a second.
LogClockReading fixedClock() { return {2026, 11, 14, 2, 6, 44, 7'123'456}; }
uint32_t fixedThread() { return 0xf3c; }

struct LogFixture {
    std::ostringstream out;
    CMessageLog log{out};
    LogFixture() {
        log.setClock(fixedClock);
        log.setThreadIdSource(fixedThread);
    }
};

}  // namespace

TEST(MessageLog, FullPrefixByteForByte) {
    MessageGroup group("PrefixTestGroup");
    MessageGroup::setEnabled(group, true);
    LogFixture f;
    // Lines count even while no number is shown, so these 41 make the next one 000042.
    for (int i = 0; i < 41; ++i) f.log << "x" << std::endl;
    f.out.str("");
    f.log.setShowMessageGroupId(true);
    f.log.setShowSequenceNumber(true);
    f.log.setShowDate(true);
    f.log.setShowTime(true, true);
    f.log.setShowThreadId(true);
    f.log.setShowSourcePosition(true);
    f.log.setSource(&group, "../../src/log.cpp", 148);
    f.log << "text" << std::endl;
    char id[16];
    std::snprintf(id, sizeof id, "[%04d]", group.id());
    EXPECT_EQ(f.out.str(), std::string(id) + " 000042 14dec26 02:06:44[123456] <00000f3c>      log.cpp:00148 | text\n");
}

TEST(MessageLog, PrefixFieldCases) {
    MessageGroup group("FieldCaseGroup");
    MessageGroup::setEnabled(group, true);
    char id[16];
    std::snprintf(id, sizeof id, "[%04d]", group.id());
    struct Case {
        const char* what;
        void (*setup)(CMessageLog&);
        const MessageGroup* group;
        const char* file;
        unsigned line;
        std::string expected;
    } cases[] = {
        {"main program default", [](CMessageLog& l) { l.setShowTime(true, false); }, nullptr, nullptr, 0,
         "02:06:44 | text\n"},
        {"main program with both keys",
         [](CMessageLog& l) {
             l.setShowTime(true, true);
             l.setShowThreadId(true);
         },
         nullptr, nullptr, 0, "02:06:44[123456] <00000f3c> | text\n"},
        {"group id alone has no bar", [](CMessageLog& l) { l.setShowMessageGroupId(true); }, &group, nullptr, 0,
         std::string(id) + " text\n"},
        {"no group shows six blanks", [](CMessageLog& l) { l.setShowMessageGroupId(true); }, nullptr, nullptr, 0,
         "       text\n"},
        {"short source name", [](CMessageLog& l) { l.setShowSourcePosition(true); }, nullptr, "x.c", 7,
         "       x.c  :00007 | text\n"},
        {"long source name is not cut", [](CMessageLog& l) { l.setShowSourcePosition(true); }, nullptr,
         "lib/ChannelManager1.cpp", 123, "channelmanager1.cpp:00123 | text\n"},
        {"no source file", [](CMessageLog& l) { l.setShowSourcePosition(true); }, nullptr, nullptr, 0,
         "         ???:  ??? | text\n"},
        {"indent only",
         [](CMessageLog& l) {
             l.indent();
             l.indent();
         },
         nullptr, nullptr, 0, "    text\n"},
        {"negative indent writes none",
         [](CMessageLog& l) {
             // Takes the level to -2 in two steps; no line is open, so unindent writes nothing
             // either.
             l.unindent();
             l.unindent();
         },
         nullptr, nullptr, 0, "text\n"},
    };
    for (const Case& c : cases) {
        LogFixture f;
        c.setup(f.log);
        f.out.str("");
        f.log.setSource(c.group, c.file, c.line);
        f.log << "text" << std::endl;
        EXPECT_EQ(f.out.str(), c.expected) << c.what;
    }
}

TEST(MessageLog, OverlongSourceFieldIsCutAt79) {
    LogFixture f;
    f.log.setShowSourcePosition(true);
    // The log keeps just the pointer, so this string must live until the line is written.
    std::string longName(200, 'a');
    longName += ".cpp";
    f.log.setSource(nullptr, longName.c_str(), 1);
    f.log << "t" << std::endl;
    // The name alone overfills the 80-byte buffer with its terminator, so the extension and line
    // number are lost.
    EXPECT_EQ(f.out.str(), std::string(79, 'a') + " | t\n");
}

TEST(MessageLog, GroupsAndLineBoundaries) {
    MessageGroup on("LineGroupOn"), off("LineGroupOff");
    MessageGroup::setEnabled(on, true);
    LogFixture f;
    f.log.setShowMessageGroupId(true);
    f.log.setShowSequenceNumber(true);
    char id[16];
    std::snprintf(id, sizeof id, "[%04d]", on.id());

    f.log.setSource(&off, "a.cpp", 1);
    // The first line feed drops the group, so the second line shows although the group is off. The
    // hidden line took no number, hence 000001.
    f.log << "hidden" << std::endl << "next line has no group" << std::endl;
    f.log.setSource(&on, "a.cpp", 2);
    f.log << "first" << std::endl << "second" << std::endl;
    f.log << std::endl;  // an empty line: no prefix, not counted
    f.log << "third" << '\0' << "!" << std::endl;
    EXPECT_EQ(f.out.str(),
              "       000001 | next line has no group\n" + std::string(id) +
                  " 000002 | first\n"
                  "       000003 | second\n"
                  "\n"
                  "       000004 | third!\n");
    EXPECT_EQ(f.log.lineCount(), 4u);
}

TEST(MessageLog, NulAtLineStartStillBeginsTheLine) {
    LogFixture f;
    f.log.setShowSequenceNumber(true);
    // The prefix goes out with the NUL, so the text that follows continues that line and gets no
    // second one.
    f.log << '\0';
    f.log << "after" << std::endl;
    EXPECT_EQ(f.out.str(), "000001 | after\n");
}

TEST(MessageLog, AttachFlags) {
    LogFixture f;
    std::ostringstream other;
    f.log.attach(other, CMessageLog::kWriteByteOrderMark | CMessageLog::kCarriageReturns);
    // The empty line in the middle shows that the mark comes once, while each line feed gets its
    // carriage return.
    f.log << "a" << std::endl << std::endl << "b" << std::endl;
    EXPECT_EQ(other.str(), "\xFE\xFF" "a\r\n\r\nb\r\n");
    EXPECT_EQ(f.out.str(), "");
}

TEST(MessageLog, AttachMidLineContinuesInNewTarget) {
    LogFixture f;
    f.log.setShowSequenceNumber(true);
    f.log << "start ";
    std::ostringstream other;
    f.log.attach(other, 0);
    // The prefix stayed in the first target with the start of the line, so the second one receives
    // the bare rest.
    f.log << "end" << std::endl;
    EXPECT_EQ(f.out.str(), "000001 | start ");
    EXPECT_EQ(other.str(), "end\n");
}

TEST(MessageLog, DisabledLogDropsEverything) {
    LogFixture f;
    f.log.setEnabled(false);
    f.log << "gone" << std::endl;
    EXPECT_EQ(f.out.str(), "");
    // Dropped text counts as written; otherwise the stream would turn bad and ignore output after
    // the log is enabled again.
    EXPECT_TRUE(f.log.good());
}

TEST(MessageLog, AppendStreamWritesIndentationOnly) {
    LogFixture f;
    f.log.setShowSequenceNumber(true);
    f.log << "heading" << std::endl;
    f.log.indent();
    std::istringstream captured("line one\nline two");
    // Both lines are counted without showing a number, so "after" is 000004. The text has no final
    // line feed, and endLine adds it.
    f.log.appendStream(captured, true);
    f.log.unindent();
    f.log << "after" << std::endl;
    EXPECT_EQ(f.out.str(), "000001 | heading\n  line one\n  line two\n000004 | after\n");
}

TEST(MessageLog, UnindentEndsAnOpenLine) {
    LogFixture f;
    f.log.indent();
    f.log << "open";
    // The level drops first, then the open line is ended, so "x" starts without blanks.
    f.log.unindent();
    f.log << "x" << std::endl;
    EXPECT_EQ(f.out.str(), "  open\nx\n");
}

TEST(MessageLog, MillionthLineNumber) {
    std::ostringstream sink;
    CMessageLog log(sink);
    log.setEnabled(false);
    for (int i = 0; i < 999'999; ++i) log << "x\n";
    EXPECT_EQ(log.lineCount(), 0u);  // nothing shown, nothing counted
    log.setEnabled(true);
    log.setShowSequenceNumber(true);
    std::ostringstream out;
    log.attach(out, 0);
    std::string block;
    // Now shown, these 999,999 lines do count, and the next number grows to seven digits instead
    // of being cut to six.
    for (int i = 0; i < 999'999; ++i) block += "x\n";
    log << block;
    out.str("");
    log << "last" << std::endl;
    EXPECT_EQ(out.str(), "1000000 | last\n");
}

TEST(MessageLog, LineBufferWritesBlockInOnePiece) {
    LogFixture f;
    {
        xlog::LogLineBuffer buffer(f.log);
        buffer.stream() << "a" << std::endl << "b" << std::endl;
        EXPECT_EQ(f.out.str(), "");
    }
    EXPECT_EQ(f.out.str(), "a\nb\n");
    std::ostringstream plain;
    xlog::LogLineBuffer direct(plain);
    direct.stream() << "now";
    EXPECT_EQ(plain.str(), "now");
}

TEST(MessageLog, HexDumpIsIndentedByPrefix) {
    LogFixture f;
    const unsigned char bytes[] = {0x41, 0x42, 0x0a};
    xlog::logHexDump(f.log, bytes, sizeof bytes, "  ");
    EXPECT_EQ(f.out.str().rfind("  00000000: 41 42 0a ", 0), 0u);
}

TEST(MessageLog, SwitchedOffStatementEvaluatesNothing) {
    MessageGroup off("StatementOffGroup");
    int evaluated = 0;
    auto touch = [&] { return ++evaluated; };
    // XLOG puts the statement in the else branch of its test, so with the group off touch() is not
    // called.
    XLOG(off) << touch() << std::endl;
    EXPECT_EQ(evaluated, 0);
}

TEST(MessageLog, SixteenThreadsNeverInterleave) {
    testing_support::TempDir dir;
    std::string path = dir.file("log.txt");
    {
        std::ofstream file(path);
        CThreadSafetyEx writers;
        CMessageLog& log = logStreamNoSource();
        // Must precede the threads, because Statement reads the lock pointer before it holds any
        // lock.
        log.enableLocking(&writers);
        log.attach(file, 0);
        log.setShowThreadId(true);
        MessageGroup group("StressGroup");
        MessageGroup::setEnabled(group, true);
        std::vector<std::thread> threads;
        for (int t = 0; t < 16; ++t)
            threads.emplace_back([&group, t] {
                for (int i = 0; i < 2000; ++i) {
                    // One statement holds the writers' lock for its three lines. The group is
                    // tested by the macro beforehand; after the first endl it is cleared, and the
                    // other two lines show without it.
                    XLOG(group) << "T" << t << " S" << i << " line 1 ------------------------------" << std::endl
                                << "T" << t << " S" << i << " line 2 ------------------------------" << std::endl
                                << "T" << t << " S" << i << " line 3 ------------------------------" << std::endl;
                }
            });
        for (auto& th : threads) th.join();
        // Runs after the joins and before the block ends: file and writers are locals, while the
        // process log lives on and would keep pointers to both.
        log.attach(std::clog, 0);
        log.enableLocking(nullptr);
    }
    std::ifstream in(path);
    std::string line;
    // Captures the thread id, thread number, statement number and part; regex_match needs the
    // whole line to fit, so text mixed into a line fails here.
    std::regex shape(R"(<([0-9a-f]{8})> \| T(\d+) S(\d+) line ([123]) -{30})");
    std::map<int, int> nextStatement;
    int lines = 0;
    int openThread = -1, openStatement = -1, nextPart = 1;
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
        int t = std::stoi(m[2]), s = std::stoi(m[3]), part = std::stoi(m[4]);
        ASSERT_EQ(part, nextPart) << "statement cut by: " << line;
        if (part == 1) {
            // A new map entry starts at 0, so each thread's statements must appear as 0, 1, 2 and
            // so on.
            ASSERT_EQ(s, nextStatement[t]++);
            openThread = t;
            openStatement = s;
        } else {
            ASSERT_EQ(t, openThread) << line;
            ASSERT_EQ(s, openStatement) << line;
        }
        nextPart = part == 3 ? 1 : part + 1;
        ++lines;
    }
    EXPECT_EQ(lines, 16 * 2000 * 3);
}
