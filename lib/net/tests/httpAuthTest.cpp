/*
 * Checks HTTP basic credentials from the header value they produce to the configuration store they
 * are kept in. Loading picks the scheme by a type key and then reads user name and password under
 * the same key prefix; saving writes all three, the secret ones enciphered. The proxy credentials
 * use the same path with a fixed section and prefix. Each test builds its own in-memory store, so
 * no state passes between tests.
 */
#include "net/httpAuth.h"

#include "config/store.h"
#include "misc/runtimeError.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using net::HttpAuth;
using net::HttpBasicAuth;

TEST(HttpAuth, BasicHeaderValueFollowsRfc7617) {
    struct Case {
        const char* user;
        const char* password;
        const char* value;
    } cases[] = {
        {"user", "pass", "Basic dXNlcjpwYXNz"},
        {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {"user", "", "Basic dXNlcjo="},
        {"", "pass", "Basic OnBhc3M="},
        // Nothing to present: no header at all.
        {"", "", ""},
    };
    // User and password are joined by a colon before encoding, so "user" with no password still
    // gives "user:", that is dXNlcjo=. Only when both are empty is the value empty.
    for (const auto& c : cases) EXPECT_EQ(HttpBasicAuth(c.user, c.password).authorizationValue(), c.value) << c.user;
}

TEST(HttpAuth, DumpHidesThePassword) {
    HttpBasicAuth auth("user", "s3cret");
    std::ostringstream out;
    auth.dump(out);
    EXPECT_EQ(out.str(), "[Basic:user:<??" "?>]");
    std::ostringstream viaOperator;
    viaOperator << static_cast<const HttpAuth&>(auth);
    EXPECT_EQ(viaOperator.str(), out.str());
}

TEST(HttpAuth, LoadReadsTheTypeIgnoringCase) {
    struct Case {
        const char* type;  // null: key absent
        bool expectAuth;
        bool expectThrow;
    } cases[] = {
        {nullptr, false, false}, {"", false, false},     {"Basic", true, false},
        {"bAsIc", true, false},  {"BASIC", true, false}, {"Digest", false, true},
    };
    for (const auto& c : cases) {
        config::MemoryStore store;
        config::StoreSection* section = store.getSection("Tool");
        if (c.type) section->setVal("HttpAuth_Type", c.type);
        // The credentials are stored in each row, even where no type is set, so a null result
        // comes from the missing or empty type and not from missing credentials.
        section->setSecureString("HttpAuth_UserName", "joe");
        section->setSecureString("HttpAuth_Password", "pw");
        if (c.expectThrow) {
            try {
                HttpAuth::load(section, "HttpAuth_");
                ADD_FAILURE() << c.type;
            } catch (const RuntimeError& e) {
                // Names "Digest" literally, as that is the one row expected to throw.
                EXPECT_STREQ(e.what(), "Unknown HTTP authentication type: Digest");
            }
            continue;
        }
        auto auth = HttpAuth::load(section, "HttpAuth_");
        ASSERT_EQ(auth != nullptr, c.expectAuth) << (c.type ? c.type : "(absent)");
        if (auth) {
            EXPECT_STREQ(auth->schemeName(), "Basic");
            EXPECT_EQ(auth->authorizationValue(), "Basic am9lOnB3");
        }
    }
    // A null section counts as "no credentials" and does not throw.
    EXPECT_EQ(HttpAuth::load(nullptr, "HttpAuth_"), nullptr);
}

TEST(HttpAuth, SavedCredentialsAreEncipheredAndLoadBack) {
    config::MemoryStore store;
    // Saves under the section and prefix that loadProxyAuth reads below. If either side changed
    // alone, the load would find nothing.
    HttpBasicAuth("proxyuser", "TopSecretWord").saveToStore(store, "Global Options", net::kProxyAuthPrefix);
    config::StoreSection* section = store.findSection("Global Options");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->getVal("ProxyAuthType", false, ""), "Basic");
    const std::string storedUser = section->getVal("ProxyAuthUserName", false, "");
    const std::string storedPassword = section->getVal("ProxyAuthPassword", false, "");
    EXPECT_FALSE(storedUser.empty());
    EXPECT_EQ(storedPassword.find("TopSecretWord"), std::string::npos);
    // The stored password consists of upper-case hex digits only, so it fits in a plain text
    // value.
    EXPECT_EQ(storedPassword.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    auto loaded = net::loadProxyAuth(store);
    ASSERT_NE(loaded, nullptr);
    auto* basic = dynamic_cast<HttpBasicAuth*>(loaded.get());
    ASSERT_NE(basic, nullptr);
    EXPECT_EQ(basic->userName(), "proxyuser");
    EXPECT_EQ(basic->password(), "TopSecretWord");

    std::ostringstream dump;
    store.dump(dump);
    EXPECT_EQ(dump.str().find("TopSecretWord"), std::string::npos);
}

TEST(HttpAuth, SaveToStoreWritesOnceAfterTheLock) {
    config::MemoryStore store;
    store.setAutoSave(true);
    // Taken after auto-save is switched on, so only the saves made by saveToStore are counted.
    // Type, user name and password are three values but must cause a single write.
    const int before = store.saveCount();
    HttpBasicAuth("a", "b").saveToStore(store, "Tool", "HttpAuth_");
    EXPECT_EQ(store.saveCount(), before + 1);
    EXPECT_FALSE(store.isDirty());
}

TEST(HttpAuth, ProxyAuthFromAStoreWithoutTheSectionIsNone) {
    config::MemoryStore store;
    EXPECT_EQ(net::loadProxyAuth(store), nullptr);
    // Looking for credentials must not create the section as a side effect.
    EXPECT_EQ(store.findSection("Global Options"), nullptr);
}

TEST(HttpAuth, CloneIsIndependent) {
    HttpBasicAuth original("u", "p");
    auto copy = original.clone();
    original.setPassword("changed");
    // Still "u:p" after the original changed to "u:changed", so the clone holds its own password.
    EXPECT_EQ(copy->authorizationValue(), "Basic dTpw");
    EXPECT_EQ(original.authorizationValue(), "Basic dTpjaGFuZ2Vk");
}
