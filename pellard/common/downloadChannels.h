#pragma once
// What the download panes need of the channels: a channel's name and GUID
// by its local id, and opening its window on one of its items. The program
// has them from the engine's channel manager; a test may give its own.

#include <cstdint>
#include <optional>
#include <string>

struct DownloadChannel {
    uint32_t localId = 0;
    std::string name;  // the display name
    std::string guid;
};

class IDownloadChannels {
public:
    virtual ~IDownloadChannels() = default;
    // Whether the engine has its channels yet.
    virtual bool ready() = 0;
    virtual std::optional<DownloadChannel> find(uint32_t localId) = 0;
    // Opens the channel's window, on the item when it is not 0; false when
    // no window can be opened.
    virtual bool openChannel(uint32_t localId, uint32_t itemId) = 0;

    // The source in use: the one set, else the engine's.
    static IDownloadChannels& current();
    static void setCurrent(IDownloadChannels* channels);
};
