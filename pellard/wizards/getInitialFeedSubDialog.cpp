/*
 * Builds a small strip of text, animation and stop button from a dialog template, and passes a
 * click on the button to the owner. The animation is not in the template: onInitSubDialog()
 * creates it over a placeholder control, and destroy() has to let go of it before the template's
 * controls are destroyed.
 */
#include "pellard/wizards/getInitialFeedSubDialog.h"

#include "pellard/common/channelSourceSeams.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/imageList.h"
#include "pellard/widgets/pictureEx.h"
#include "uiLib/dialogTemplate.h"
#include "uiLib/resourceTable.h"

#include <QLabel>
#include <QPushButton>

namespace {

using G = CGetInitialFeedSubDialog;
constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;

const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{G::kTemplateId,
                          0,
                          120,
                          14,
                          "",
                          8,
                          "",
                          {
                              {"STATIC", G::kIdText, "Getting feed...", 0, 3, 64, 8, kChild},
                              {"STATIC", G::kIdAnimation, "###", 68, 1, 30, 12, kChild},
                              {"BUTTON", G::kIdStop, "", 102, 0, 16, 14, kChild | uiLib::WS_TABSTOP},
                          }}};

}  // namespace

CGetInitialFeedSubDialog::~CGetInitialFeedSubDialog() = default;

bool CGetInitialFeedSubDialog::onInitSubDialog() {
    if (auto* stop = qobject_cast<QPushButton*>(getDlgItem(kIdStop))) {
        uiLib::ImageList strip;
        // Image 2 is the third in the strip, so at least three must have loaded. With fewer the
        // button has no icon but keeps its accessible name and tooltip.
        if (strip.load(524, 524, 523, 0xFF00FF, 16, 16) > 2) stop->setIcon(QIcon(strip.image(2)));
        stop->setIconSize(QSize(16, 16));
        stop->setAccessibleName(QStringLiteral("Stop"));
        stop->setToolTip(QStringLiteral("Stop"));
    }
    connectSubDialogButtons(*this, {kIdStop});
    if (auto* text = qobject_cast<QLabel*>(getDlgItem(kIdText))) {
        text->setFont(*getDerivedFont(false, true, 90));
        text->setAlignment(Qt::AlignCenter);
    }
    if (QWidget* placeholder = getDlgItem(kIdAnimation)) {
        // The size is read from the placeholder before the picture is created over it, and the GIF
        // is loaded with that size.
        const QSize size = placeholder->size();
        animation_ = new CPictureEx(host());
        animation_->createOver(placeholder);
        animation_->loadGifResource(678, &size);
        animation_->show();
        animation_->startAnimation();
    }
    return true;
}

// A stop click counts as handled even without an owner; other ids are left to the caller.
bool CGetInitialFeedSubDialog::OnCmdMsg(uint32_t id) {
    if (id != kIdStop) return false;
    if (owner_) owner_->onCancelGetInitialFeed();
    return true;
}

void CGetInitialFeedSubDialog::destroy() {
    // The picture carries the placeholder's id: the template's destruction
    // takes it with the other controls.
    if (animation_) animation_->unload();
    // Cleared before the controls are destroyed, so animation() cannot return a dead picture.
    animation_ = nullptr;
    AppSubDialog::destroy();
}
