#pragma once
// CGetInitialFeedSubDialog (template 668): the strip the new channel
// wizard shows in its button row while it fetches the new channel's first
// feed - "Getting feed...", an animation and a stop button that asks the
// owner to cancel the fetch.

#include "pellard/dialogs/appSubDialog.h"

class CPictureEx;

class CGetInitialFeedSubDialogParent {
public:
    virtual ~CGetInitialFeedSubDialogParent() = default;
    virtual void onCancelGetInitialFeed() {}
};

class CGetInitialFeedSubDialog : public AppSubDialog {
public:
    static constexpr int32_t kTemplateId = 668;
    static constexpr int32_t kIdAnimation = 1861, kIdStop = 1862, kIdText = 1864;

    explicit CGetInitialFeedSubDialog(CGetInitialFeedSubDialogParent* owner) : owner_(owner) {}
    ~CGetInitialFeedSubDialog() override;

    int32_t getTemplateId() const override { return kTemplateId; }
    bool onInitSubDialog() override;
    bool OnCmdMsg(uint32_t id) override;
    void destroy() override;
    CPictureEx* animation() const { return animation_; }

private:
    CGetInitialFeedSubDialogParent* owner_;
    CPictureEx* animation_ = nullptr;
};
