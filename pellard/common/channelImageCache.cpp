/*
 * Looks up channel images in a map guarded by one lock and fills it from the archive on demand. A
 * lookup passes through the null, deleted and cached cases before the archive is read, and a
 * decoded result is stored under the channel's id. Callers get references into the map, which the
 * clearing calls invalidate.
 */
#include "pellard/common/channelImageCache.h"

#include "archive2/archiveDb.h"
#include "channels/channel.h"
#include "misc/threadSafety.h"
#include "pellard/widgets/programPictures.h"
#include "shared/channelDesktopSettings.h"
#include "xlog/messageLog.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

CThreadSafetyEx& cacheLock() {
    static CThreadSafetyEx lock;
    return lock;
}
// A std::map keeps its entries in place when others are added, so a returned reference stays valid
// until that entry is erased.
std::map<uint32_t, QImage>& images() {
    static std::map<uint32_t, QImage> cache;
    return cache;
}
size_t gArchiveReads = 0;

// The bytes as an image, letting the reader find the format from the data;
// a null image when they are no image or a too large one.
QImage decode(const std::vector<uint8_t>& bytes) {
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    // The reader can usually tell the size before decoding, so a 5000 by 100 image is turned down
    // without allocating its pixels. Formats that give no size in advance are caught by the second
    // check after reading.
    if (size.isValid() &&
        (size.width() > ChannelImageCache::kMaxImageSide || size.height() > ChannelImageCache::kMaxImageSide))
        return QImage();
    QImage image = reader.read();
    if (image.width() > ChannelImageCache::kMaxImageSide || image.height() > ChannelImageCache::kMaxImageSide)
        return QImage();
    return image;
}

}  // namespace

const QImage& ChannelImageCache::defaultImage() {
    // An icon may deliver a smaller pixmap than requested, so the result is scaled to the exact
    // size. Built once, on first use.
    static const QImage logo = ProgramPictures::applicationIcon()
                                   .pixmap(kDefaultImageSide, kDefaultImageSide)
                                   .toImage()
                                   .scaled(kDefaultImageSide, kDefaultImageSide);
    return logo;
}

const QImage& ChannelImageCache::getChannelImage(const channels::Channel* channel) {
    CThreadSafetyExLock guard(&cacheLock());
    if (!channel) return defaultImage();
    const uint32_t id = channel->getLocalChannelId();
    // Tested before the lookup, so an image cached earlier is dropped and not shown for a deleted
    // channel.
    if (channel->isDeleted()) {
        images().erase(id);
        return defaultImage();
    }
    if (auto it = images().find(id); it != images().end()) return it->second;
    try {
        const shared::ChannelDesktopServices services = shared::getChannelDesktopServices();
        archive2::ArchiveDb* archive = services.archive ? services.archive() : nullptr;
        if (!archive || id == 0) return defaultImage();
        std::string mediaType;
        std::vector<uint8_t> bytes;
        ++gArchiveReads;
        archive->getOfflineChannelImage(id, mediaType, bytes);
        if (bytes.empty()) return defaultImage();
        // A null image from decode is stored too, and the lookup above returns it from then on.
        return images().emplace(id, decode(bytes)).first->second;
    } catch (const std::exception&) {
        // No image stored for the channel (or the archive cannot say): the
        // default, and the archive is asked again next time.
        return defaultImage();
    }
}

void ChannelImageCache::clearChannelImage(const channels::Channel* channel) {
    if (!channel) return;
    CThreadSafetyExLock guard(&cacheLock());
    images().erase(channel->getLocalChannelId());
}

void ChannelImageCache::clearAll() {
    CThreadSafetyExLock guard(&cacheLock());
    images().clear();
}

bool ChannelImageCache::isCached(const channels::Channel* channel) {
    if (!channel) return false;
    CThreadSafetyExSharedLock guard(&cacheLock());
    // True also for a channel whose entry is a null image.
    return images().count(channel->getLocalChannelId()) != 0;
}

size_t ChannelImageCache::size() {
    CThreadSafetyExSharedLock guard(&cacheLock());
    return images().size();
}

size_t ChannelImageCache::archiveReads() {
    CThreadSafetyExSharedLock guard(&cacheLock());
    return gArchiveReads;
}
