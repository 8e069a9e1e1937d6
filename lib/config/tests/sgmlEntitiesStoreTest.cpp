/*
 * Loads entity definitions from a store's section into the state that the sgml encode and decode
 * functions share, then checks them through those functions. That state outlasts a test, so each
 * test defines names of its own.
 */
#include "config/store.h"
#include "tools/sgml.h"

#include <gtest/gtest.h>

namespace {

TEST(SgmlEntitiesStoreTest, LoadsDefinitionsByNumberAndByCharacter) {
    config::MemoryStore store;
    store.setString("SGML Entities", "euro", "8364");
    // A lone digit is the character itself, not a code: this decodes to "0", not to code point 0.
    store.setString("SGML Entities", "digitzero", "0");
    store.setString("SGML Entities", "echar", "\xC4\x97");
    store.setString("SGML Entities", "twochars", "ab");
    store.setString("SGML Entities", "bad<name", "65");
    sgml::loadEntityDefinitions(store);

    // The literal is split because a hex escape would otherwise take the following 0 as another
    // digit.
    EXPECT_EQ(sgml::decodeEntities("&euro;&digitzero;&echar;", true), "\xE2\x82\xAC" "0\xC4\x97");
    EXPECT_EQ(sgml::encodeEntities("\xE2\x82\xAC", true, false), "&euro;");
    EXPECT_EQ(sgml::decodeEntities("&twochars;", true), "&twochars;");
    // 65 is the code of A, so an accepted "bad<name" would have changed this output.
    EXPECT_EQ(sgml::encodeEntities("A", true, true), "A");
}

TEST(SgmlEntitiesStoreTest, LaterLoadsAddAndRedefineButKeepEarlierOnes) {
    config::MemoryStore first;
    first.setString("SGML Entities", "keptentity", "9731");
    first.setString("SGML Entities", "changedentity", "9732");
    sgml::loadEntityDefinitions(first);

    config::MemoryStore second;
    second.setString("SGML Entities", "changedentity", "9733");
    sgml::loadEntityDefinitions(second);
    EXPECT_EQ(sgml::decodeEntities("&keptentity;&changedentity;", true), "\xE2\x98\x83\xE2\x98\x85");
}

TEST(SgmlEntitiesStoreTest, AMissingSectionChangesNothingAndIsNotCreated) {
    config::MemoryStore store;
    sgml::loadEntityDefinitions(store);
    EXPECT_EQ(store.findSection("SGML Entities"), nullptr);
    EXPECT_EQ(sgml::decodeEntities("&amp;", true), "&");
}

}  // namespace
