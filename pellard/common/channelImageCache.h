#pragma once
// The channels' images (the logo a feed announces), decoded once from the
// offline copy the archive keeps and held for the rest of the run, for the
// windows that draw them (the tray menu's channel entries, the image
// buttons of the channel property pages). The images come from the archive
// alone, so they show the same with or without a network.
//
// Entries are keyed by the channel's local channel id (the archive's key of
// the image), so a channel object made again for the same channel finds its
// image and a new channel never inherits another's. A channel without a
// stored image, one that has been deleted and a null channel get the
// default image (the application's 98 by 98 logo); nothing is stored for
// them, so a later call asks the archive again. An image whose bytes do not
// decode, or that would decode larger than kMaxImageSide on a side, is kept
// as a null image so it is not decoded again.
//
// Every call holds the cache's lock for its whole run, the archive read
// and the decoding included. The images are shared: use them on the GUI
// thread and do not keep one across clearChannelImage of its channel.

#include <QImage>

#include <cstddef>
#include <cstdint>

namespace channels {
class Channel;
}

class ChannelImageCache {
public:
    static constexpr int kMaxImageSide = 4096;
    static constexpr int kDefaultImageSide = 98;

    static const QImage& getChannelImage(const channels::Channel* channel);
    // The next getChannelImage of the channel decodes its image again
    // (its image changed). Nothing when the channel is not cached.
    static void clearChannelImage(const channels::Channel* channel);
    // Forgets every image (the archive was replaced).
    static void clearAll();
    static const QImage& defaultImage();
    static bool isCached(const channels::Channel* channel);
    static size_t size();
    // How many times the archive was asked, for tests and the log.
    static size_t archiveReads();
};

// The shorter forms the channel pages call.
inline const QImage& getChannelImage(const channels::Channel* channel) {
    return ChannelImageCache::getChannelImage(channel);
}
inline void clearChannelImage(const channels::Channel* channel) { ChannelImageCache::clearChannelImage(channel); }
