// The e-sync manager and its services.

#include "config/iniFileStore.h"
#include "config/store.h"
#include "esync/esyncManager.h"
#include "esync/exception.h"
#include "esync/opml.h"
#include "testing/logCapture.h"
#include "testing/tempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <shared_mutex>

namespace {

using esync::ESyncManager;

// Reduces a definition list to its names in list order, so the comparisons below also fail when
// the order changes or a name is listed twice.
std::vector<std::string> namesOf(const channels::ParameterDefinitionList& list) {
    std::vector<std::string> names;
    for (const auto& d : list) names.push_back(d.getName());
    return names;
}

// Pins the fixed description of the two built-in services. The flag of getItemKinds picks the
// direction, true for import and false for export; the OPML service handles no feed items either
// way, so both give 0.
TEST(ESyncManager, BuiltInServices) {
    esync::ESyncOpmlService opml;
    EXPECT_EQ(opml.getConfig().name, "OPML");
    EXPECT_EQ(esync::getOpmlServiceName(), "OPML");
    EXPECT_EQ(opml.getConfig().capabilities, 0x8101u);
    EXPECT_EQ(opml.getItemKinds(true), 0);
    EXPECT_EQ(opml.getItemKinds(false), 0);
    EXPECT_EQ(opml.getLogPrefix(), "ESyncService: OPML");
    EXPECT_NE(opml.getConfig().importNotes.find("feed readers.\n\nEnter the filename"), std::string::npos);
    EXPECT_EQ(namesOf(opml.getConfig().exportParameters),
              (std::vector<std::string>{"OPML title", "Folder XML", "Channel XML", "OPML version"}));
    EXPECT_TRUE(opml.getConfig().importParameters.empty());
    // The OPML service takes parameters for the export alone, so the combined list holds the same
    // 4 as the export list.
    EXPECT_EQ(opml.getConfig().allParameters.size(), 4u);

    esync::ESyncChannelPackService& pack = esync::ESyncChannelPackService::instance();
    // One object serves every caller of instance(). The other tests build a pack of their own, so
    // a data source they set does not stay behind in the shared one.
    EXPECT_EQ(&pack, &esync::ESyncChannelPackService::instance());
    EXPECT_EQ(pack.getConfig().name, "channel pack");
    EXPECT_EQ(pack.getConfig().capabilities, 0x8101u);
    EXPECT_TRUE(pack.getConfig().allParameters.empty());
}

// Takes one small document in through both services and out again through the OPML writer. The
// services are given the address of a data source, so it has to live as long as they are used with
// it.
TEST(ESyncManager, ImportAndExportThroughTheServices) {
    esync::ESyncOpmlService opml;
    esync::ESyncChannelPackService pack;
    // The casts give both elements one type, which the braced list of a range-for needs. Both
    // services fail with the same text, as the channel pack also words its error as an OPML one.
    for (esync::ESyncService* service : {static_cast<esync::ESyncService*>(&opml),
                                         static_cast<esync::ESyncService*>(&pack)}) {
        try {
            // The failure on the next line is reached only when nothing was thrown. The try block
            // is used instead of EXPECT_THROW because the message is checked too.
            service->importChannels();
            ADD_FAILURE() << "no error";
        } catch (const esync::Exception& e) {
            EXPECT_STREQ(e.what(), "OPML buffer has not been set.");
        }
    }
    esync::ESyncDataSource source;
    source.buffer = "<opml><body><outline text=\"News\"><outline text=\"A\" xmlUrl=\"http://a/\"/></outline></body></opml>";
    opml.setDataSource(&source);
    pack.setDataSource(&source);
    auto imported = opml.importChannels();
    ASSERT_TRUE(imported);
    // The document has no title of its own, so the two services differ only in the name they give
    // the root folder.
    EXPECT_EQ(imported->getRootFolder()->getData().second, "OPML");
    EXPECT_EQ(imported->getChannelCount(), 1u);
    EXPECT_EQ(pack.importChannels()->getRootFolder()->getData().second, "Channel pack");

    testing_support::TempDir dir;
    esync::ESyncOpmlService writer;
    try {
        // Without a data source an export complains about the file name, where an import complains
        // about the buffer.
        writer.exportChannels(*imported, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const esync::Exception& e) {
        EXPECT_STREQ(e.what(), "OPML filename has not been set.");
    }
    esync::ESyncDataSource target;
    // The target exists beforehand with other content, so the checks below also show that an
    // export replaces a file.
    target.fileName = tools::FilePath(dir.write("out.opml", "old"));
    writer.setDataSource(&target);
    // An empty template selects the default one, so the folder line below is the built-in form.
    // The version is not given at all and comes out as 1.1.
    writer.setParameterValues({{"OPML title", "Exported"}, {"Folder XML", ""}});
    writer.exportChannels(*imported, nullptr);
    const std::string text = testing_support::readFile(target.fileName.str());
    // Searching backwards from position 0 can match only at position 0, which makes this a test
    // for a prefix. Lines end in CR LF.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<opml version=\"1.1\">\r\n", 0), 0u) << text;
    EXPECT_NE(text.find("\t<title>Exported</title>\r\n"), std::string::npos) << text;
    // The root folder gets no line of its own: News stands directly in the body without indent and
    // its channel is one tab deeper. The type attribute comes from the channel template, as the
    // imported outline had none.
    EXPECT_NE(text.find("<outline text=\"News\">\r\n\t<outline text=\"A\" xmlUrl=\"http://a/\" type=\"rss\" />\r\n"),
              std::string::npos)
        << text;
    // A file that cannot be written is an error, and nothing is left behind.
    target.fileName = tools::FilePath(dir.path() + "/missing/out.opml");
    // The writer still holds the address of target, so the new file name takes effect without
    // another setDataSource. The export must not create the missing folder either.
    EXPECT_THROW(writer.exportChannels(*imported, nullptr), esync::Exception);
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/missing"));
}

TEST(ESyncManager, AnOpmlImportLogsEachFeedAddressItLeftOut) {
    esync::ESyncDataSource source;
    // Only the second outline is refused. It is left out as a whole, and the one before it must
    // still arrive, hence a channel count of 1 and no error.
    source.buffer =
        "<opml><body><outline text=\"A\" xmlUrl=\"http://a/\"/>"
        "<outline text=\"B\" xmlUrl=\"file:///etc/passwd\"/></body></opml>";
    esync::ESyncOpmlService opml;
    esync::ESyncChannelPackService pack;
    for (esync::ESyncService* service :
         {static_cast<esync::ESyncService*>(&opml), static_cast<esync::ESyncService*>(&pack)}) {
        service->setDataSource(&source);
        // A fresh capture for each service keeps the line logged by the first from satisfying the
        // check on the second.
        testing_support::LogCapture log;
        EXPECT_EQ(service->importChannels()->getChannelCount(), 1u);
        EXPECT_NE(log.text().find(service->getLogPrefix() +
                                  ": Left out a feed address that is not http or https: file:///etc/passwd\n"),
                  std::string::npos)
            << log.text();
    }
}

// A service that cannot write channels says so: an export that ends
// without an error is taken for a written file by the person who ran it.
TEST(ESyncManager, ServicesThatWriteNothingRefuseTheExport) {
    testing_support::TempDir dir;
    // The script declares ExportChannels=1 and is still expected to refuse: the declared
    // capability alone does not make an export succeed.
    dir.write("esync/script.esync",
              "[Config]\nScriptFilename=run.py\nServiceName=Script One\n"
              "[Capabilities]\nExportChannels=1\n");
    config::MemoryStore user("user");
    ESyncManager manager;
    manager.init(tools::DirPath(dir.path() + "/esync/"), &user, nullptr);
    std::shared_lock guard(manager.lock());
    esync::ESyncChannelPackService pack;
    esync::ChannelStore store("Root");
    // With a channel in the store, the refusal cannot be put down to there being nothing to
    // export.
    store.addChannelEntry(store.getRootFolder(), "A", net::Url("http://a/"), net::Url());
    const std::string out = dir.path() + "/out.xml";
    esync::ESyncDataSource target;
    target.fileName = tools::FilePath(out);
    for (esync::ESyncService* service : {manager.findService("Script One"), static_cast<esync::ESyncService*>(&pack)}) {
        // The script service is looked up by name and is null if its file did not load; the test
        // ends here then, before the pointer is used.
        ASSERT_NE(service, nullptr);
        SCOPED_TRACE(service->getConfig().name);
        service->setDataSource(&target);
        try {
            service->exportChannels(store, nullptr);
            ADD_FAILURE() << "no error";
        } catch (const esync::Exception& e) {
            EXPECT_EQ(std::string(e.what()),
                      service->getConfig().name + " does not export channels: nothing was written.");
        }
        // No file was put there beforehand, so this also catches an export that creates an empty
        // file before it fails.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

// What the program exports it reads again: a list larger than the reader
// once took (a 34 MB export of 280,000 feeds was refused) comes back, and
// one the reader would refuse is not written at all.
TEST(ESyncManager, AnExportIsOneTheImportTakes) {
    testing_support::TempDir dir;
    esync::ESyncDataSource target;
    target.fileName = tools::FilePath(dir.write("out.opml", "old"));
    esync::ESyncOpmlService writer;
    writer.setDataSource(&target);

    esync::ChannelStore large("Root");
    // One channel with a name of 33 * 1048576 = 34603008 characters makes the document large
    // without building hundreds of thousands of entries. It stays well under the reader's limit of
    // 134217728 bytes.
    large.addChannelEntry(large.getRootFolder(), std::string(33u << 20, 'n'), net::Url("http://a/"), net::Url());
    writer.exportChannels(large, nullptr);
    esync::ESyncDataSource source;
    source.buffer = testing_support::readFile(target.fileName.str());
    EXPECT_GT(source.buffer.size(), 33u << 20);
    esync::ESyncOpmlService reader;
    reader.setDataSource(&source);
    std::unique_ptr<esync::ChannelStore> back = reader.importChannels();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getChannelCount(), 1u);
    source.buffer.clear();
    back.reset();

    // Folders nested deeper than the reader takes.
    esync::ChannelStore deep("Root");
    esync::FolderNode* folder = deep.getRootFolder();
    // The body's own lines are level 1, so 1000 nested folders fill levels 1 to 1000 and the
    // channel inside the last one lands on level 1001, one past the limit.
    for (size_t i = 0; i < esync::kMaxOpmlDepth; ++i) folder = deep.addFolder(folder, "F");
    deep.addChannelEntry(folder, "Deepest", net::Url("http://deep/"), net::Url());
    target.fileName = tools::FilePath(dir.write("deep.opml", "old"));
    try {
        writer.exportChannels(deep, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const esync::Exception& e) {
        EXPECT_EQ(std::string(e.what()).rfind("The OPML outlines are nested too deeply", 0), 0u) << e.what();
    }
    // The refusal has to come before the target is touched: the earlier content must survive a
    // failed export.
    EXPECT_EQ(testing_support::readFile(target.fileName.str()), "old");
    // One level less is written and read back.
    esync::ChannelStore shallower("Root");
    folder = shallower.getRootFolder();
    // This makes 999 folders, so the channel sits on level 1000, exactly the deepest level
    // allowed. The target is still deep.opml, which is now replaced.
    for (size_t i = 0; i + 1 < esync::kMaxOpmlDepth; ++i) folder = shallower.addFolder(folder, "F");
    shallower.addChannelEntry(folder, "Deepest", net::Url("http://deep/"), net::Url());
    writer.exportChannels(shallower, nullptr);
    source.buffer = testing_support::readFile(target.fileName.str());
    EXPECT_EQ(reader.importChannels()->getChannelCount(), 1u);
}

// Follows service files from loading through configuration, cancelling and saving to the manager's
// release. The folder holds three usable files, one without a script name and one with another
// extension.
TEST(ESyncManager, ServiceFilesAreLoadedListedAndConfigured) {
    testing_support::TempDir dir;
    dir.write("esync/good.esync",
              "[Config]\nScriptFilename=scripts/run.py\nScript timeout=30\nScriptTimeout=60\nServiceName=Good One\n"
              "ImportNotes=Line one\\nLine two\\tTabbed\\\\\nExportNotes=Ends in \\\nHelpFile=help/index.html\n"
              "DefaultImportFeedItemsWindow=7\n"
              "[Capabilities]\nimportchannels=1\nExportReadItems=2\nExportUnreadItems=1\nOneTimeOnlyFeedItems=0\n"
              "Unknown=1\n"
              "[ParameterDefinition-1]\nName=Account\nType=string\nDefaultValue=me\n"
              "[ParameterDefinition-2]\nName=Password\nType=password\n"
              "[ImportParameterDefinition-1]\nName=Since\nType=int\nDefaultValue=3\n"
              "[ImportParameterDefinition-3]\nName=Skipped\nType=int\n"
              "[ExportParameterDefinition-1]\nName=Target\nType=file\n");
    dir.write("esync/timeout.esync", "[Config]\nScriptFilename=/abs/x.py\nScriptTimeout=60\nServiceName=Second\n"
                                     "HelpFile=https://example.com/help\n");
    dir.write("esync/none.esync", "[Config]\nScriptFilename=/abs/y.py\nServiceName=Third\n");
    dir.write("esync/broken.esync", "[Config]\nServiceName=No script\n");
    dir.write("esync/ignored.txt", "[Config]\nScriptFilename=z.py\n");
    config::MemoryStore user("user");
    // The section is named like the service's log prefix. The value has to be stored before init,
    // because loading a service reads its parameter values.
    user.setVal("ESyncService: Good One", "Account", "stored");

    // The capture starts before init, since the error for the broken file is logged while the
    // folder is being loaded.
    testing_support::LogCapture log;
    ESyncManager manager;
    manager.init(tools::DirPath(dir.path() + "/esync/"), &user, nullptr);
    std::shared_lock guard(manager.lock());
    std::vector<std::string> names;
    for (const auto& s : manager.services()) names.push_back(s->getConfig().name);
    // The built-in service comes first, then the files in the order of their file names, good,
    // none, timeout, and not of their service names: Third therefore precedes Second.
    EXPECT_EQ(names, (std::vector<std::string>{"OPML", "Good One", "Third", "Second"}));
    EXPECT_NE(log.text().find("Can't load esync service: " + dir.path() + "/esync/broken.esync\n- Missing esync "
                              "script filename: " + dir.path() + "/esync/broken.esync"),
              std::string::npos)
        << log.text();

    // The look-up ignores case. A name not found and a service of another type both end as null
    // here, and the assertion below covers both.
    auto* good = dynamic_cast<esync::ESyncScriptService*>(manager.findService("good one"));
    ASSERT_NE(good, nullptr);
    const esync::ESyncServiceConfig& c = good->getConfig();
    EXPECT_EQ(good->getScriptPath().str(), dir.path() + "/esync/scripts/run.py");
    // The file has both spellings of the timeout, and the value of "Script timeout" is the one in
    // force. Second gives only ScriptTimeout and gets its 60; Third gives neither and gets -1.
    EXPECT_EQ(good->getScriptTimeout(), 30);
    // A backslash followed by n becomes a line break; before another character the backslash is
    // dropped and the character kept, so \t gives a plain t and a doubled backslash gives one. A
    // single backslash at the end of the value, as in the export notes, stays.
    EXPECT_EQ(c.importNotes, "Line one\nLine twotTabbed\\");
    EXPECT_EQ(c.exportNotes, "Ends in \\");
    // A relative help file is resolved against the folder of the service file, while the web
    // address of Second is kept as it stands.
    EXPECT_EQ(c.helpFile, dir.path() + "/esync/help/index.html");
    EXPECT_EQ(c.defaultImportFeedItemsWindow, 7);
    // Three bits for the three known entries that are not zero. Key names ignore case, a value of
    // 2 counts as set, and the zero entry and the unknown key add nothing.
    EXPECT_EQ(c.capabilities, 0x100u | 0x2u | 0x4u);
    EXPECT_EQ(good->getItemKinds(false), 3);
    EXPECT_EQ(good->getItemKinds(true), 0);
    // General parameters come first in both directions, followed by those of the direction.
    // Skipped is missing because its section is number 3 and there is no number 2: the numbering
    // has to run without a gap.
    EXPECT_EQ(namesOf(c.importParameters), (std::vector<std::string>{"Account", "Password", "Since"}));
    EXPECT_EQ(namesOf(c.exportParameters), (std::vector<std::string>{"Account", "Password", "Target"}));
    // The combined list names the shared parameters once, although they are in both lists above.
    EXPECT_EQ(namesOf(c.allParameters), (std::vector<std::string>{"Account", "Password", "Since", "Target"}));
    // A stored value is preferred to the default, here "stored" to "me"; Since has nothing stored
    // and falls back to its default of 3.
    EXPECT_EQ(good->getParameterValues().at("Account"), "stored");
    EXPECT_EQ(good->getParameterValues().at("Since"), "3");

    auto* second = dynamic_cast<esync::ESyncScriptService*>(manager.findService("Second"));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getScriptTimeout(), 60);
    EXPECT_EQ(second->getConfig().helpFile, "https://example.com/help");
    EXPECT_EQ(second->getConfig().capabilities, 0u);
    EXPECT_EQ(dynamic_cast<esync::ESyncScriptService*>(manager.findService("Third"))->getScriptTimeout(), -1);
    EXPECT_EQ(manager.findService("absent"), nullptr);

    // Scripts are not run: no store in, nothing out.
    EXPECT_EQ(good->importChannels(), nullptr);
    // Cancelling needs the run's progress file.
    EXPECT_THROW(good->cancelImport(), esync::Exception);
    good->setProgressFile(tools::FilePath(dir.write("progress.ini", "[System]\nIsCancelling=0\n")));
    good->cancelExport();
    config::IniFileStore progress;
    // Read back from disk through a separate store, so the flag is known to be in the file, where
    // the other side of the run looks for it.
    progress.load(good->getProgressFile());
    EXPECT_EQ(progress.getString("System", "IsCancelling", ""), "1");

    // Values set by the dialogs go back to the user's section.
    channels::ParameterValueMap values = good->getParameterValues();
    // The whole map is copied, changed in one entry and handed back, so the other values go back
    // unchanged.
    values["Account"] = "changed";
    good->setParameterValues(values);
    good->saveParameters(user);
    EXPECT_EQ(user.getString("ESyncService: Good One", "Account", ""), "changed");
    // The guard is given up before the manager rebuilds its list. The pointers and references
    // taken from the old list are not used past this point.
    guard.unlock();

    // An empty folder lists the OPML service alone; unloading empties it.
    manager.init(tools::DirPath(dir.path() + "/nothing/"), &user, nullptr);
    // The folder named here was never created, so a missing folder counts as one without service
    // files and is no error.
    EXPECT_EQ(manager.services().size(), 1u);
    manager.unloadServices();
    EXPECT_TRUE(manager.services().empty());

    // Released, the manager keeps nothing of the stores' owner: a load
    // lists the OPML service alone with its defaults, and finds no service
    // in the working folder either.
    const auto title = [](const esync::ESyncService& service) {
        const channels::ParameterValueMap& values = service.getParameterValues();
        const auto found = values.find("OPML title");
        return found == values.end() ? std::string() : found->second;
    };
    user.setVal("ESyncService: OPML", "OPML title", "stored title");
    manager.init(tools::DirPath(dir.path() + "/esync/"), &user, &user);
    EXPECT_EQ(title(*manager.findService("OPML")), "stored title");
    manager.release();
    EXPECT_TRUE(manager.services().empty());
    EXPECT_EQ(manager.configStore(), nullptr);
    EXPECT_EQ(manager.secondStore(), nullptr);
    const std::filesystem::path working = std::filesystem::current_path();
    // The working folder now holds loadable service files, so a released manager that took its
    // empty folder for the current one would list them.
    std::filesystem::current_path(dir.path() + "/esync");
    manager.loadServices();
    // The working folder belongs to the whole process. It is put back before the assertion below,
    // which could leave the test early.
    std::filesystem::current_path(working);
    ASSERT_EQ(manager.services().size(), 1u);
    EXPECT_EQ(manager.services()[0]->getConfig().name, "OPML");
    EXPECT_EQ(title(*manager.services()[0]), "");
}

}  // namespace
