#pragma once
// IChannelPageWizard: what the channel's Details, Configuration, Advanced
// and plug-in parameters pages need of the new channel wizard when they are
// its pages. The channel property sheet gives them none; the wizard gives
// itself, so the pages never depend on the wizard's own class.

#include <cstdint>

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
    virtual void setWizardButtons(uint32_t buttons) = 0;
    // Presses Next once the current event has been handled (a posted press),
    // so that a page may ask for it from its own activation.
    virtual void pressNext() = 0;
};

} // namespace pellard
