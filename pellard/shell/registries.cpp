/*
 * Defines four message groups and registers the built-in strings, keyed by number, while the
 * program's static objects are being built. Other code reaches the groups through the header. The
 * strings need no caller here: one static object hands the whole table over from its constructor.
 */
#include "pellard/shell/registries.h"

#include "i18n/stringTable.h"

#include <array>

namespace app {

// Statics of one file are built in order of definition, so these groups come before kRegistration.
// Their order against another file's statics is not fixed.
MessageGroup startupGroup("Startup", "the application's start-up steps");
MessageGroup shutdownGroup("Shutdown", "the application's shut-down steps");
MessageGroup channelEventsGroup("ChannelEvents", "channel events forwarded to the main window");
MessageGroup newChannelWizardGroup("NewChannelWizard", "the new channel wizard and its entry point");

namespace {

// In this file, which the groups above keep in every program that logs
// through them.
constexpr std::array<i18n::StringTableEntry, 31> kStrings{{
    {20001, "..."},
    {20002, "..."},
    {20004, "Rivno has started."},
    {20005, "Can't run Rivno now.\n\n%1"},
    {20006, "Can't create the Rivno instance socket: %1"},
    {20012, "OK"},
    {20377, "Rivno is shutting down..."},
    {20393, "Please run Rivno Administration (admin) to upgrade your installation."},
    {20395, "Can't load the global options.\n\n%1"},
    {20396, "Initialization failed.\n\n%1"},
    {20397, "Happy new year!"},
    {20398, "Sawat dee pee mai!"},
    {20399, "Ohayo gozaimasu"},
    {20400, "Konbanwa"},
    {20401, "Konnichiwa"},
    {20403, "Sockets initialization failed."},
    {20404, "OLE initialization failed."},
    {20405, "Can't load RICHED20.DLL"},
    {20406, "Can't load the main frame window."},
    {20420, "Missed channel event: %1"},
    {20553,
     "Your configuration file appears to have been corrupted.\n\nDo you want to continue with default settings?"},
    {20921, "My Channels"},
    {20922, "My Searches"},
    {20923, "Plugins"},
    {20924, "Downloaded Files"},
    {20925, "Items"},
    {20926, "Workpad"},
    {20927, "Edit"},
    {20928, "Notification balloons"},
    {20929, "ESync Dialog"},
    {21016, "Welcome to Rivno"},
}};

// The array size is written out by hand: a 32nd entry doesn't compile until 31 is raised, and
// removing one without lowering it leaves a value-initialized entry at the end.
const i18n::StringTableRegistration kRegistration{kStrings};

}  // namespace

}  // namespace app
