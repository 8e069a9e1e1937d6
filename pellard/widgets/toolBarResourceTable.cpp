#include "pellard/widgets/toolBarResourceTable.h"

#include "pellard/widgets/imageList.h"
#include "pellard/widgets/programPictures.h"
#include "uiLib/istring.h"
#include "xlog/messageLog.h"

#include <QAction>
#include <QToolBar>

#include <algorithm>
#include <string>

namespace {

// The light grey of the tool bar bitmaps' background.
constexpr uint32_t kToolBarMaskColour = 0xC0C0C0;

// The bars the program is built with. The main window's four bars carry
// the commands a user reaches for most; the others follow their windows.
const ToolBarResource kBuiltIn[] = {
    // General
    {154, {32847, 33000, 0, 32828, 33038, 0, 32827, 33048}},
    // Print
    {482, {57607, 57609}},
    // Tools
    {334, {32835, 0, 32960, 32962, 32968, 33079, 0, 33005}},
    // Channels
    {129, {32803, 32804, 32805, 0, 32963, 32952}},
    // Search: 33065 is where the search box goes.
    {296, {33065, 32977, 0, 33045, 33078}},
    // The hotkey table dialog.
    {328, {32957, 33177, 32958, 0, 32920, 32921, 0, 32959}},
    // My Channels: 1176 is where the filter box goes.
    {432, {1176, 32962}},
    // Never shown as a bar: the pictures of commands that no visible bar
    // carries, for the tasks pane and the menus.
    {259, {32845, 32858, 33041, 32831, 33046}},
    // The item filters and item content filters of the global options.
    {636, {33165, 33166, 0, 32920, 32921, 0, 32827}},
    {653, {33171, 33172, 0, 32920, 32921, 0, 32827}},
};

}  // namespace

ToolBarResourceTable& ToolBarResourceTable::instance() {
    static ToolBarResourceTable table;
    return table;
}

ToolBarResourceTable::ToolBarResourceTable() {
    for (const ToolBarResource& r : kBuiltIn) resources_[r.id] = std::make_shared<const ToolBarResource>(r);
}

void ToolBarResourceTable::add(ToolBarResource resource) {
    std::lock_guard lock(mutex_);
    const int32_t id = resource.id;
    resources_[id] = std::make_shared<const ToolBarResource>(std::move(resource));
}

void ToolBarResourceTable::remove(int32_t id) {
    std::lock_guard lock(mutex_);
    resources_.erase(id);
}

std::shared_ptr<const ToolBarResource> ToolBarResourceTable::find(int32_t id) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(id);
    return it == resources_.end() ? nullptr : it->second;
}

bool loadToolBarResource(QToolBar& bar, int32_t resourceId, int32_t highColourBitmapId) {
    bar.clear();
    const std::shared_ptr<const ToolBarResource> resource = ToolBarResourceTable::instance().find(resourceId);
    if (!resource) {
        XLOG_ALWAYS() << "Can't load the tool bar resource " << resourceId << std::endl;
        return false;
    }
    // The version the image-depth rule picks: ForceImageDepth 8 or 24 keeps
    // the normal bitmap and 32 takes the high-colour one; left automatic,
    // the screen counts as 32-bit, since Qt draws images with alpha on any
    // screen it runs on, so the high-colour bitmap is taken whenever there
    // is one. When the picked bitmap is missing, whichever of the two
    // exists, so the buttons keep their pictures.
    uiLib::ImageList images;
    bool haveImages = false;
    for (const int32_t high : {highColourBitmapId, 0, -1}) {
        const int32_t normal = high < 0 ? highColourBitmapId : resourceId;
        if (normal < 1) continue;
        if (images.load(std::max(high, 0), normal, normal, kToolBarMaskColour, resource->imageWidth,
                        resource->imageHeight) >= 0) {
            haveImages = true;
            break;
        }
    }
    if (!haveImages)
        XLOG_ALWAYS() << "Can't load the images of tool bar " << resourceId << " (bitmaps " << highColourBitmapId
                      << ", " << resourceId << ")" << std::endl;
    bar.setIconSize(QSize(resource->imageWidth, resource->imageHeight));
    int image = 0;
    for (int32_t command : resource->commands) {
        if (command == 0) {
            bar.addSeparator();
            continue;
        }
        // The prompt is "tool tip\ntext"; a prompt without a line break is
        // both.
        std::string prompt;
        uiLib::internal::stringChain().loadString(command, prompt);
        const size_t lineBreak = prompt.find('\n');
        const std::string tip = prompt.substr(0, lineBreak);
        const std::string text = lineBreak == std::string::npos ? prompt : prompt.substr(lineBreak + 1);
        QAction* action = bar.addAction(QString::fromStdString(text));
        action->setObjectName(QString::number(command));
        action->setToolTip(QString::fromStdString(tip));
        action->setProperty("commandId", command);
        if (haveImages && image < images.count()) {
            // Our own strips are cut from the command pictures: those draw
            // sharp at the large-icon size and on dense screens.
            const QIcon own =
                ProgramPictures::isProgramBitmap(images.loadedId()) ? ProgramPictures::commandIcon(command) : QIcon();
            action->setIcon(own.isNull() ? QIcon(images.image(image)) : own);
        }
        ++image;
    }
    return haveImages;
}
