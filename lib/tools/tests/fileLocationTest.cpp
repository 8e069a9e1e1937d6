#include "tools/fileLocation.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using tools::FileLocation;
using tools::FtpFileLocation;
using tools::LocalFileLocation;

TEST(FileLocation, FtpTextNeverShowsTheAccount) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"ftp://ftp.example.org/reports/daily.html", "ftp://ftp.example.org/reports/daily.html"},
        {"ftp://user:secret@ftp.example.org/x", "ftp://ftp.example.org/x"},
        {"ftp://user@ftp.example.org", "ftp://ftp.example.org"},
        {"ftp://a@b:pw@host:21/p?q=@#f@", "ftp://host:21/p?q=@#f@"},
        {"user:pw@host/dir/", "host/dir/"},
        {"ftp://host/dir/a@b.html", "ftp://host/dir/a@b.html"},
        {"", ""},
    };
    for (const Case& c : cases) {
        FtpFileLocation location = FtpFileLocation::create(c.url, "account", "password");
        EXPECT_EQ(location.toString(), c.shown) << c.url;
        std::ostringstream out;
        out << static_cast<const FileLocation&>(location);
        EXPECT_EQ(out.str(), c.shown);
        EXPECT_EQ(location.getUrl(), c.url);
    }
}

TEST(FileLocation, CloneKeepsTheKindAndEveryMember) {
    LocalFileLocation local(tools::FilePath("/home/me/sync/data.xml"));
    local.setPreferredMacro("USER-LOCALDATA");
    std::unique_ptr<FileLocation> localCopy = local.clone();
    ASSERT_EQ(localCopy->type(), FileLocation::localType);
    auto* l = dynamic_cast<LocalFileLocation*>(localCopy.get());
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->getPath().str(), "/home/me/sync/data.xml");
    EXPECT_EQ(l->getPreferredMacro(), "USER-LOCALDATA");
    EXPECT_EQ(l->toString(), "/home/me/sync/data.xml");

    FtpFileLocation ftp = FtpFileLocation::create(" ftp://host/x ", "name", "pw");
    std::unique_ptr<FileLocation> ftpCopy = ftp.clone();
    ASSERT_EQ(ftpCopy->type(), FileLocation::ftpType);
    auto* f = dynamic_cast<FtpFileLocation*>(ftpCopy.get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->getUrl(), " ftp://host/x ");
    EXPECT_EQ(f->getAccountName(), "name");
    EXPECT_EQ(f->getAccountPassword(), "pw");

    FtpFileLocation assigned;
    assigned = ftp;
    assigned.setUrl("ftp://other/");
    EXPECT_EQ(assigned.getAccountName(), "name");
    EXPECT_EQ(ftp.getUrl(), " ftp://host/x ");
}

}  // namespace
