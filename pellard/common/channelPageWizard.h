#pragma once
// IChannelPageWizard: what the channel's Details, Configuration, Advanced
// and plug-in parameters pages need of the new channel wizard when they are
// its pages. The channel property sheet gives them none; the wizard gives
// itself, so the pages never depend on the wizard's own class.

#include "channels/channel.h"

#include <cstdint>
#include <memory>

namespace archive {
class Feed;
}

namespace pellard {

class IChannelPageWizard {
public:
    // The wizard buttons a page asks for when it becomes active.
    static constexpr uint32_t kBack = 0x1;
    static constexpr uint32_t kNext = 0x2;
    static constexpr uint32_t kFinish = 0x4;

    virtual ~IChannelPageWizard() = default;

    // Create-now mode: every page moves on by itself as soon as it is
    // active; a page that cannot be left clears it.
    virtual bool createNow() const = 0;
    virtual void setCreateNow(bool on) = 0;
    // The feed fetched for the new channel, or null before it arrived.
    virtual const archive::Feed* initialFeed() const = 0;
    // The fetch of the first feed has ended well (the user may also have
    // chosen to go on without a feed): the pages move on without another.
    virtual bool gotInitialFeed() const { return initialFeed() != nullptr; }
    virtual void setWizardButtons(uint32_t buttons) = 0;
    // Presses Next once the current event has been handled (a posted press),
    // so that a page may ask for it from its own activation.
    virtual void pressNext() = 0;

    // What the plug-in parameters page needs to make the channel it edits
    // into the wizard's channel on Next. A new channel object from the
    // first page's current settings (null when none can be made; throws
    // std::exception with the reason).
    virtual std::unique_ptr<channels::Channel> createChannel() { return nullptr; }
    // The channel the pages now edit; the wizard's previous one goes.
    virtual void replaceChannel(std::unique_ptr<channels::Channel> channel) { (void)channel; }
    // Starts the request for the channel's first feed; false when it could
    // not start.
    virtual bool startGetInitialFeed() { return false; }
    // The wizard's image strip, from which "&Create now" takes image 0.
    virtual int32_t imageStripId() const { return 0; }
};

}  // namespace pellard
