/*
 * Tests views of files and of named shared memory blocks through one class. File views are checked
 * for exact content and for errors that carry the path. Shared blocks are checked by writing
 * through one view and reading through another. Names of shared blocks outlive the views, so
 * SharedName removes them at the end of a test.
 */
#include "win32tools/mappedFile.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "misc/runtimeError.h"
#include "testing/tempDir.h"

namespace {

using testing_support::TempDir;
using win32tools::MappedFileView;

// Returns the error text, or a marker that equals no expected message, so a call that wrongly
// succeeds fails the comparison. Exceptions of other types pass through to the test framework.
std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const RuntimeError& e) {
        return e.what();
    }
    return "(no error)";
}

// A view without memory gives an empty string, since a null pointer must not reach the string
// constructor.
std::string contents(const MappedFileView& view) {
    return view.view() ? std::string(static_cast<const char*>(view.view()), view.size()) : std::string();
}

// A block name of this test run alone, removed afterwards.
class SharedName {
public:
    // The process id keeps test runs that overlap from sharing a block.
    explicit SharedName(const char* what) : name_(std::string("test-") + what + "-" + std::to_string(::getpid())) {}
    ~SharedName() { MappedFileView::removeShared(name_); }
    const std::string& str() const { return name_; }

private:
    std::string name_;
};

TEST(MappedFileViewTest, MapsTheWholeFileReadOnly) {
    TempDir dir;
    // The length is given because of the zero byte inside: 7 + 7 + 1 + 6 = 21. Without it the
    // string would end after the second line.
    const std::string content("line 1\nline 2\n\0binary", 21);
    MappedFileView view(dir.write("a.log", content));
    EXPECT_EQ(view.size(), content.size());
    EXPECT_EQ(contents(view), content);

    // Opening again replaces the earlier mapping without a close in between.
    view.open(dir.write("b.log", "other"));
    EXPECT_EQ(contents(view), "other");
    view.open(dir.write("empty.log", ""));
    // An empty file is no error; it leaves a null view of size 0. Closing such a view, even twice,
    // is allowed.
    EXPECT_EQ(view.view(), nullptr);
    EXPECT_EQ(view.size(), 0u);
    view.close();
    view.close();
}

TEST(MappedFileViewTest, OpenErrorsNameTheFile) {
    TempDir dir;
    MappedFileView view;
    const std::string missing = dir.file("missing.log");
    EXPECT_EQ(errorOf([&] { view.open(missing); }), "Can't open \"" + missing + "\": No such file or directory");
    EXPECT_EQ(errorOf([&] { view.open(dir.path()); }), "Can't open \"" + dir.path() + "\": Is a directory");
    EXPECT_EQ(view.view(), nullptr);
}

TEST(MappedFileViewTest, SharedBlocksOfOneNameAreOneMemory) {
    // Declared before the views, so it is destroyed after them and the name goes last.
    SharedName name("same");
    const char data[] = "initial";
    MappedFileView first;
    first.createShared(name.str(), 4096, nullptr);
    ASSERT_NE(first.view(), nullptr);
    EXPECT_EQ(first.size(), 4096u);
    MappedFileView second;
    // The data is copied in although the block already exists, so the first view sees it. The size
    // of 8 includes the terminating zero that the string comparison needs.
    second.createShared(name.str(), sizeof data, data);
    EXPECT_STREQ(static_cast<const char*>(first.view()), "initial");
    std::strcpy(static_cast<char*>(first.view()), "changed");
    EXPECT_STREQ(static_cast<const char*>(second.view()), "changed");
    // The smaller second open did not shrink the block under the first.
    static_cast<char*>(first.view())[4095] = 'z';
    EXPECT_EQ(static_cast<char*>(first.view())[4095], 'z');
}

TEST(MappedFileViewTest, UnnamedBlocksAndBadRequests) {
    const std::string data = std::string("0123456789") + std::string(90, '.');
    MappedFileView own;
    own.createShared("", data.size(), data.data());
    ASSERT_NE(own.view(), nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(own.view()), 10), "0123456789");

    MappedFileView bad;
    // A name with a slash and a size of zero are both refused with the same error, and the view
    // stays empty.
    EXPECT_EQ(errorOf([&] { bad.createShared("a/b", 16); }), "Can't create file mapping: Invalid argument");
    EXPECT_EQ(errorOf([&] { bad.createShared("zero", 0); }), "Can't create file mapping: Invalid argument");
    EXPECT_EQ(bad.view(), nullptr);
    EXPECT_FALSE(MappedFileView::removeShared("rivno-never-made"));
}

}  // namespace
