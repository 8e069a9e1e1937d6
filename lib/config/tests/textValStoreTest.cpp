/*
 * Puts a typed text into an in-memory store as one string under one key and reads it back. Loading
 * must replace whatever the object held before, also when the key or its whole section is absent.
 */
#include "config/store.h"
#include "tools/textVal.h"

#include <gtest/gtest.h>

namespace {

TEST(TextValStoreTest, SavesTheStoredFormAndLoadsItBack) {
    config::MemoryStore store;
    const tools::TextVal html("<b>Title</b>\n", tools::textValHtml);
    html.save(store, "Channel", "Title");
    // The first line break belongs to the text itself; the second one and "*2" are the suffix that
    // carries the type.
    EXPECT_EQ(store.getString("Channel", "Title", ""), "<b>Title</b>\n\n*2");

    tools::TextVal loaded;
    loaded.load(store, "Channel", "Title");
    EXPECT_EQ(loaded, html);
    EXPECT_EQ(loaded.asText(), "Title\n");
}

TEST(TextValStoreTest, HandWrittenAndMissingValues) {
    config::MemoryStore store;
    store.setString("Channel", "Written", "no suffix");
    tools::TextVal value("previous", tools::textValText);
    value.load(store, "Channel", "Written");
    EXPECT_EQ(value, tools::TextVal("no suffix", tools::textValUnknown));

    value.load(store, "Channel", "Missing");
    EXPECT_EQ(value, tools::TextVal("", tools::textValUnknown));
    value.load(store, "No such section", "Title");
    EXPECT_EQ(value, tools::TextVal("", tools::textValUnknown));
    EXPECT_EQ(store.findSection("No such section"), nullptr);
}

}  // namespace
