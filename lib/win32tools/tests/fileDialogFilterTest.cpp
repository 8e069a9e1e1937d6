/*
 * Checks how file filters are turned into the text a dialog takes, and that the theme manager
 * stays unloaded whatever library path it is given.
 */
#include "win32tools/fileDialogFilter.h"
#include "win32tools/themeManager.h"

#include <gtest/gtest.h>

namespace {

TEST(FileFilterString, EntriesInDialogForm) {
    win32tools::FileFilterString filter;
    EXPECT_EQ(filter.str(), "");
    filter.add("D", "P");
    filter.addAllFiles();
    EXPECT_EQ(filter.str(), "D (P);;All files (*)");

    win32tools::FileFilterString web;
    // Semicolons part patterns in the input but entries in the output, so a ";;" inside a label is
    // printed as "; ". Blanks and parentheses around patterns are dropped.
    web.add("HTML files", "*.htm;*.html");
    web.add("Odd;;label", "  *.a ; (*.b) ");
    EXPECT_EQ(web.str(), "HTML files (*.htm *.html);;Odd; label (*.a *.b)");
}

TEST(FileFilterString, Patterns) {
    struct Case {
        const char *pattern, *patterns;
    };
    const Case cases[] = {
        {"*.*", "*"}, {"*.xml;*.opml", "*.xml *.opml"}, {"", ""}, {";;", ""}, {"*.*;*.txt", "* *.txt"}};
    for (const Case& c : cases) EXPECT_EQ(win32tools::dialogPatterns(c.pattern), c.patterns) << c.pattern;
}

TEST(ThemeManager, LoadsNothing) {
    win32tools::ThemeManager manager;
    manager.loadThemeLibrary(tools::Path());
    manager.loadThemeLibrary(tools::Path("uxtheme.dll"));
    EXPECT_FALSE(manager.isLoaded());
    EXPECT_EQ(manager.enableThemeDialogTexture(), nullptr);
}

}  // namespace
