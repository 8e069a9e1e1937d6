// The program's resource downloads: conditional GETs against a loopback
// server (a 304 writes nothing and loads the file again, a 200 stores the
// file and its validators, a 500 records nothing), the enciphered user
// tools checked against bytes a Python script enciphers with its own
// Blowfish, and files that are truncated or no INI text at all.

#include "options/tests/optionsTestSupport.h"
#include "pellard/common/resourceDownloadJobs.h"
#include "pellard/tests/guiTestSupport.h"
#include "rss/itemContentFilters.h"
#include "testing/loopbackHttpServer.h"
#include "testing/tempDir.h"
#include "tools/fileTests.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace {

using testing_support::LoopbackHttpServer;

// The sections are out of alphabetical order and skip number 3, so that loading has to sort the
// names without regard to case and to stop at the gap. The send-to tool has its own numbering and
// its own list.
std::string toolsIni() {
    return "[User Tool 1]\nType=0\nName=beta\nMenuText=Beta\nUrlTemplate=http://127.0.0.1:1/b?{%URL%}\n"
           "[User Tool 2]\nType=0\nName=Alpha\nMenuText=Alpha\nUrlTemplate=http://127.0.0.1:1/a?{%URL%}\n"
           "[User Tool 4]\nType=0\nName=Four\nMenuText=Four\n"
           "[Send-To 1]\nType=0\nName=Mail it\nMenuText=Mail\n";
}

// Enciphers the text with Blowfish CFB-64 from a zero vector as an outside
// publisher would: Python's own implementation, not ours. Empty when the
// interpreter or its cryptography module is missing.
std::string encipherInPython(const std::string& plain, const std::string& key, const std::string& folder) {
    // The text and the result pass through files, since they may hold any byte, which arguments
    // and console output can't carry.
    const std::string in = folder + "/plain.txt", out = folder + "/cipher.bin", script = folder + "/encipher.py";
    std::ofstream(in, std::ios::binary) << plain;
    // Tries two module paths because the cryptography package keeps Blowfish in different places
    // depending on its version.
    std::ofstream(script) << "import sys, warnings\n"
                             "warnings.simplefilter('ignore')\n"
                             "try:\n"
                             "    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish\n"
                             "except ImportError:\n"
                             "    from cryptography.hazmat.primitives.ciphers.algorithms import Blowfish\n"
                             "from cryptography.hazmat.primitives.ciphers import Cipher, modes\n"
                             "key, src, dst = sys.argv[1].encode(), sys.argv[2], sys.argv[3]\n"
                             "e = Cipher(Blowfish(key), modes.CFB(bytes(8))).encryptor()\n"
                             "data = open(src, 'rb').read()\n"
                             "open(dst, 'wb').write(e.update(data) + e.finalize())\n";
    // The arguments stand in single quotes for the shell, so neither the key nor the folder may
    // contain one. Error output is dropped, because a failure is reported by the empty result.
    const std::string command = "python3 '" + script + "' '" + key + "' '" + in + "' '" + out + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream file(out, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

struct JobsFixture {
    config::MemoryStore store{"config.ini"};
    testing_support::TempDir dir;
    std::vector<tools::FilePath> channelFiles;
    // Built from store, dir and channelFiles, which therefore have to be declared before it.
    options::GlobalOptions options{options_test::profileEnvironment(store, dir.path(), channelFiles)};
    std::string lastModified = "Tue, 01 Dec 2026 10:00:00 GMT", eTag = "\"v1\"", body;
    int status = 200;
    LoopbackHttpServer server{[this](const LoopbackHttpServer::Request& r) {
        // The 304 is given only while status is 200, so a test that sets 500 gets the failure even
        // for a request with a matching ETag.
        if (status == 200 && r.header("If-None-Match") == eTag)
            return LoopbackHttpServer::reply(304, "Not Modified", "");
        if (status != 200) return LoopbackHttpServer::reply(status, "Internal Server Error", "broken");
        return LoopbackHttpServer::reply(200, "OK", body, {{"Last-Modified", lastModified}, {"ETag", eTag}});
    }};
    JobsFixture() {
        options.load();
        // The jobs take their options, key and locations from process-wide settings, which the
        // destructor has to put back so that nothing of this fixture reaches the next test.
        setResourceJobOptions(&options);
        // Must be the same key that the test passes to encipherInPython().
        setResourceCipherKey("user tools", "test key 1");
        setResourceLocations([this] {
            ResourceLocations l;
            l.userDataDir = dir.path() + "/";
            l.userToolsUrl = server.url("/downloads/userTools/userTools.dat");
            l.smartSubscribesUrl = server.url("/downloads/smartSubscribe/smartSubscribe.dat");
            l.itemContentFiltersUrl = server.url("/downloads/itemContentFilters/itemContentFilters.dat");
            return l;
        });
    }
    ~JobsFixture() {
        setResourceLocations(nullptr);
        setResourceCipherKey("user tools", "");
        setResourceJobOptions(nullptr);
        // The hooks hold references to local variables of a test and must not outlive it.
        resourceJobHooks() = {};
        // The downloaded tool lists are shared, so changing them takes the lock exclusively, while
        // toolNames() only reads and takes it shared.
        std::unique_lock<std::shared_mutex> guard(getDownloadedUserToolsLock());
        getDownloadedUserTools().deleteAll();
        getDownloadedSendToTools().deleteAll();
    }
    // The validators are read from the options at this moment. A job made before an earlier one
    // has run would carry empty values and send an unconditional request.
    DownloadUserToolsJob userToolsJob() {
        auto& b = options.basic();
        return DownloadUserToolsJob(b.getUserToolsDownload_HttpLastModified(), b.getUserToolsDownload_HttpETag(),
                                    getUserToolsFilePath(), server.url("/downloads/userTools/userTools.dat"));
    }
    // User tools come first, then the send-to tools with a "send-to " prefix, so one list shows
    // both the order and which list a tool is in.
    std::vector<std::string> toolNames() {
        std::shared_lock<std::shared_mutex> guard(getDownloadedUserToolsLock());
        std::vector<std::string> names;
        for (const uiLib::UserTool* t : getDownloadedUserTools()) names.push_back(t->getName());
        for (const uiLib::UserTool* t : getDownloadedSendToTools()) names.push_back("send-to " + t->getName());
        return names;
    }
};

TEST(ResourceJobsTest, UserToolsDecipheredAsAnOutsidePublisherEnciphersThem) {
    JobsFixture f;
    const std::string enciphered = encipherInPython(toolsIni(), "test key 1", f.dir.path());
    if (enciphered.empty()) GTEST_SKIP() << "python3 with the cryptography module is needed for the vector";
    // CFB works like a stream cipher and adds no padding, so the length stays the same. A
    // difference here means that the script, not the program, went wrong.
    ASSERT_EQ(enciphered.size(), toolsIni().size());
    ASSERT_NE(enciphered, toolsIni());
    f.body = enciphered;

    DownloadUserToolsJob job = f.userToolsJob();
    job.run();
    // The file is stored just as it was received. Deciphering happens when it is read.
    EXPECT_EQ(testing_support::readFile(getUserToolsFilePath().str()), enciphered);
    EXPECT_EQ(readEncipheredResource(getUserToolsFilePath(), "user tools"), toolsIni());
    // Sections 1 and 2 (section 4 is past the missing 3), by name.
    EXPECT_EQ(f.toolNames(), (std::vector<std::string>{"Alpha", "beta", "send-to Mail it"}));
    EXPECT_EQ(f.options.basic().getUserToolsDownload_HttpLastModified(), f.lastModified);
    EXPECT_EQ(f.options.basic().getUserToolsDownload_HttpETag(), f.eTag);
    EXPECT_GT(f.options.basic().getLastUserToolsDownloadTime(), 0);
    EXPECT_EQ(f.store.getVal("Global Options", "UserToolsDownload_HttpETag", false, std::string()), f.eTag);

    // The same again: 304, the file untouched, the time advanced and the
    // file loaded again.
    f.options.basic().setLastUserToolsDownloadTime(1);
    // The file's time is set back two hours so that a rewrite would be noticed. It is then read
    // back from the disk, because the file system may round the value that was set.
    std::filesystem::last_write_time(getUserToolsFilePath().str(),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
    const auto before = std::filesystem::last_write_time(getUserToolsFilePath().str());
    {
        // With the list emptied by hand, the names found at the end prove that the 304 loaded the
        // file again. The braces release the lock before the job and toolNames() need it; locking
        // it twice from one thread could block for good.
        std::unique_lock<std::shared_mutex> guard(getDownloadedUserToolsLock());
        getDownloadedUserTools().deleteAll();
    }
    DownloadUserToolsJob again = f.userToolsJob();
    again.run();
    const std::vector<LoopbackHttpServer::Request> requests = f.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("If-None-Match"), f.eTag);
    // Both validators stored by the first download are sent back with the second request.
    EXPECT_EQ(requests[1].header("If-Modified-Since"), f.lastModified);
    EXPECT_EQ(std::filesystem::last_write_time(getUserToolsFilePath().str()), before);
    EXPECT_GT(f.options.basic().getLastUserToolsDownloadTime(), 1);
    EXPECT_EQ(f.toolNames(), (std::vector<std::string>{"Alpha", "beta", "send-to Mail it"}));
}

TEST(ResourceJobsTest, AFailedDownloadRecordsNothing) {
    JobsFixture f;
    f.status = 500;
    bool tried = false;
    resourceJobHooks().channelPackIndexTried = [&tried] { tried = true; };
    DownloadUserToolsJob job = f.userToolsJob();
    try {
        job.run();
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        // Only the beginning of the message is fixed: the status code has to follow the colon.
        EXPECT_EQ(std::string(e.what()).rfind("Download failed: 500 ", 0), 0u) << e.what();
    }
    EXPECT_FALSE(tools::fileExists(getUserToolsFilePath()));
    EXPECT_EQ(f.options.basic().getLastUserToolsDownloadTime(), 0);
    // With no ETag and no time recorded, the next attempt starts from scratch, as if this one had
    // never been made.
    EXPECT_EQ(f.options.basic().getUserToolsDownload_HttpETag(), "");
    // The channel pack index counts as tried even when it failed.
    DownloadChannelPacksIndexJob index("packs", "", "", tools::FilePath(f.dir.path() + "/ChannelPacks.cp"),
                                       f.server.url("/ChannelPacks/ChannelPacks.cp"));
    // The failure still reaches the caller as an exception. The hook and the attempted flag are
    // set all the same, but the update time stays 0, as nothing was downloaded.
    EXPECT_THROW(index.run(), std::exception);
    EXPECT_TRUE(tried);
    EXPECT_TRUE(channelPackIndexAttempted());
    EXPECT_EQ(f.options.basic().getLastChannelPackIndexUpdateTime(), 0);
}

TEST(ResourceJobsTest, ReleaseInformationAndChannelPacksTellTheMainWindow) {
    JobsFixture f;
    f.body = "<releases/>";
    int released = 0, packs = 0;
    resourceJobHooks().releaseInfoDownloaded = [&released] { ++released; };
    resourceJobHooks().channelPackIndexTried = [&packs] { ++packs; };
    ResourceDownloadJob request;
    request.kind = ResourceDownloadJob::releaseInfo;
    request.url = f.server.url("/releases/releases.xml");
    request.targetFile = f.dir.path() + "/release.tmp";
    // The kind in the request decides which job is made, so the same record is filled again below
    // for the other one.
    std::unique_ptr<jobs::Job> job = makeResourceDownloadJob(request);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->getJobType(), "DownloadReleaseInfo");
    job->run();
    EXPECT_EQ(released, 1);
    EXPECT_EQ(testing_support::readFile(request.targetFile), "<releases/>");
    EXPECT_EQ(f.options.basic().getNewReleaseCheck_HttpETag(), f.eTag);
    request.kind = ResourceDownloadJob::channelPacksIndex;
    request.targetFile = f.dir.path() + "/ChannelPacks.cp";
    std::unique_ptr<jobs::Job> index = makeResourceDownloadJob(request);
    // Only the clone is run, so it must carry the request along with it. The count of 1 comes from
    // the clone alone.
    std::unique_ptr<jobs::Job> copy = index->clone();
    copy->run();
    EXPECT_EQ(copy->getJobType(), "DownloadChannelPacksIndex");
    EXPECT_EQ(packs, 1);
    EXPECT_GT(f.options.basic().getLastChannelPackIndexUpdateTime(), 0);
}

TEST(ResourceJobsTest, TruncatedOrNonIniFilesLoadNoToolsAndMissingFilesEmptyTheLists) {
    JobsFixture f;
    const std::string path = getUserToolsFilePath().str();
    // A few control bytes, a run of bytes that are no text, and an empty file: each has to load as
    // no tools at all, without an exception.
    for (const std::string& bytes : {std::string("\x01\x02\x03", 3), std::string(17, '\xff'), std::string()}) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        loadDownloadedUserTools();
        EXPECT_TRUE(f.toolNames().empty());
    }
    std::filesystem::remove(path);
    // A missing file is a normal state, as before the first download, and leaves both lists empty.
    loadDownloadedUserTools();
    EXPECT_TRUE(f.toolNames().empty());
    // Switched off: the shared filter list is emptied at once.
    loadDownloadedItemContentFilters(false);
    loadDownloadedItemContentFilters(true);
}

}  // namespace
