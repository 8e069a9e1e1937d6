#pragma once
// Channel hooks: extensions told of channel events that can offer commands
// on a channel. A "*.hook" definition file (INI) names the implementation:
// a shared library (DllChannelHook) or a script run as its own process
// (ScriptChannelHook). Each attachment of a hook to a channel is one
// object with its own display name, parameter values, settings and log;
// the global parameters are shared by every attachment of one hook file.

#include "channels/parameterDefinition.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "tools/path.h"
#include "tools/tempFile.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace archive {
class Item;
}
namespace config {
class IniFileStore;
class Store;
}  // namespace config

namespace channels {

class Channel;
class Event;

struct ChannelHookCommandDefinition {
    std::string name;
    std::string displayName;
};
using ChannelHookCommandDefinitionList = std::vector<ChannelHookCommandDefinition>;

class ChannelHook {
public:
    ChannelHook();
    virtual ~ChannelHook();
    ChannelHook(const ChannelHook&) = delete;
    ChannelHook& operator=(const ChannelHook&) = delete;

    // The hook file's path -> a new library or script hook (nothing more is
    // read); throws 11603 when the file names no implementation.
    using Factory = std::function<std::unique_ptr<ChannelHook>(const tools::FilePath& hookFile)>;
    static void setFactory(Factory factory) {
        std::lock_guard<std::mutex> guard(factoryMutex());
        factorySlot() = std::move(factory);
    }
    static std::unique_ptr<ChannelHook> create(const tools::FilePath& hookFile);
    static std::unique_ptr<ChannelHook> createFromFile(const tools::FilePath& hookFile);

    virtual void loadDefinition(const tools::FilePath& hookFile);
    virtual void loadAttachment(const tools::FilePath& hookFile, config::Store& channelStore,
                                const std::string& configSection, const std::string& settingsSection);
    virtual void saveAttachment(config::Store& channelStore, const std::string& configSection,
                                const std::string& settingsSection);
    // Throws what the implementation throws.
    virtual void raiseEvent(Channel* channel, const Event& event);
    // wroteErrors (may be null) tells whether the implementation wrote to
    // its standard error.
    virtual void executeCommand(Channel* channel, const std::string& commandName, bool* wroteErrors);

    virtual tools::FilePath getHookFilename() const;
    tools::FilePath getScriptFilename() const;
    virtual std::string getDisplayName(bool quote) const;
    void setDisplayName(const std::string& name);
    std::string getAuthorName() const;
    std::string getAuthorEmailAddress() const;
    std::string getNotes() const;
    std::string getHelpFile() const;
    std::string getInstanceId();
    std::string getLogText() const;
    bool isLogEnabled() const;
    void setLogEnabled(bool on);
    bool isEventEnabled(const std::string& eventName) const;

    void getGlobalParameters(ParameterDefinitionList& definitions, ParameterValueMap& values) const;
    void setGlobalParameterValues(const ParameterValueMap& values);
    void getChannelParameters(ParameterDefinitionList& definitions, ParameterValueMap& values) const;
    void setChannelParameterValues(const ParameterValueMap& values);
    bool getParameterValue(const std::string& name, std::string& value) const;
    bool getIntParameter(const std::string& name, int32_t& value) const;
    void applyChannelParameterDefaults();
    ChannelHookCommandDefinitionList getCommandDefinitions() const;

    // An opaque handle naming this object in the request files.
    uint64_t getCookie() const { return reinterpret_cast<uintptr_t>(this); }

protected:
    virtual void loadImplementation(config::IniFileStore& definition, const tools::FilePath& hookFile);
    // The implementation's standard output and standard error. A hook
    // without an implementation throws 11614.
    virtual std::pair<std::string, std::string> invokeEvent(Channel* channel, const tools::FilePath& requestFile);
    virtual std::pair<std::string, std::string> invokeCommand(Channel* channel, const tools::FilePath& requestFile);
    virtual void writeSettings(config::Store& request, const std::vector<archive::Item*>& items, Channel* channel);
    virtual void logOutput(const std::string& outputText, const std::string& errorText);
    // Takes the event's request to deliver it on a thread of the hook's
    // own; false (the default) delivers it now, on the raising thread.
    virtual bool deliverLater(std::unique_ptr<tools::TempFile>& request);

private:
    // Writes a request file for the command text ("ProcessEvent" or
    // "ProcessCommand") and returns it.
    std::unique_ptr<tools::TempFile> buildRequest(Channel* channel, const Event* event, const std::string& commandName,
                                                   const std::vector<archive::Item*>& items);
    void log(const std::string& line);

    static std::mutex& factoryMutex() {
        static std::mutex mutex;
        return mutex;
    }
    static Factory& factorySlot() {
        static Factory factory = &ChannelHook::createFromFile;
        return factory;
    }

    mutable CThreadSafetyEx lock_;
    std::string instanceId_;
    tools::FilePath hookFile_;
    tools::FilePath scriptFile_;
    std::string displayName_, authorName_, authorEmail_, notes_, helpFile_;
    std::set<std::string, misc::LessNoCase> events_;
    ParameterValueMap values_;
    tools::TempFile settingsFile_;
    bool logEnabled_ = false;
    std::ostringstream logText_;
};

// Runs the hook's script for each event or command; the request file is
// the script's invocation file.
class ScriptChannelHook : public ChannelHook {
protected:
    std::pair<std::string, std::string> invokeEvent(Channel* channel, const tools::FilePath& requestFile) override;
    std::pair<std::string, std::string> invokeCommand(Channel* channel, const tools::FilePath& requestFile) override;
    virtual std::pair<std::string, std::string> runScript(Channel* channel, const tools::FilePath& requestFile);
};

struct ChannelHookLibrary;

// Calls a shared library, loaded once per object in a call host of its
// own (see channelHookAbi.h and channelHookLibrary.h).
// Events raised on the update agent's thread are delivered in order on a
// thread of the hook's own, so a library that hangs holds back its own
// events only, not the other channels' updates, saves and hooks.
class DllChannelHook : public ChannelHook {
public:
    DllChannelHook();
    ~DllChannelHook() override;

protected:
    void loadImplementation(config::IniFileStore& definition, const tools::FilePath& hookFile) override;
    std::pair<std::string, std::string> invokeEvent(Channel* channel, const tools::FilePath& requestFile) override;
    std::pair<std::string, std::string> invokeCommand(Channel* channel, const tools::FilePath& requestFile) override;
    bool deliverLater(std::unique_ptr<tools::TempFile>& request) override;

private:
    std::pair<std::string, std::string> invoke(bool command, const tools::FilePath& requestFile);
    void deliverQueued();
    // Ends the delivering thread (its call under way too) and drops what
    // it had queued; events queue again afterwards.
    void stopDelivering();

    std::unique_ptr<ChannelHookLibrary> library_;
    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<std::unique_ptr<tools::TempFile>> queue_;
    bool quitting_ = false;
    std::thread deliverer_;
};

// Set on the update agent's thread: the events it raises go to the hooks
// that deliver them later.
void setHookEventsDeliveredLater(bool on);

// What hook libraries ask of the program (the message, WM_APP+0x64 to
// 0x67, and its arguments as the library gave them: cookies the program
// wrote into its request files, unchecked). The main window installs the
// sink; it is called on the thread that reads the library's answers.
// Unset: the requests are logged and dropped.
using HookHostRequestSink = std::function<void(int32_t message, const std::vector<int64_t>& args)>;
void setHookHostRequestSink(HookHostRequestSink sink);
void passHookHostRequest(int32_t message, const std::vector<int64_t>& args);

}  // namespace channels
