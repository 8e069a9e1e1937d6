#pragma once
// The program's tool bar resources: for each id, the command ids of its
// buttons from left to right (0 for a separator) and the size of one
// button image. The bitmap of the same id holds the images of the buttons
// (separators have none) side by side; a second, high-colour bitmap may
// stand in for it by the image-depth rule.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class QToolBar;

struct ToolBarResource {
    int32_t id = 0;
    std::vector<int32_t> commands;  // 0: a separator
    int imageWidth = 16;
    int imageHeight = 16;
};

class ToolBarResourceTable {
public:
    static ToolBarResourceTable& instance();

    // A later registration of the same id replaces the earlier one.
    void add(ToolBarResource resource);
    void remove(int32_t id);
    // Null when the id is unknown; the copy is the caller's.
    std::shared_ptr<const ToolBarResource> find(int32_t id) const;

private:
    ToolBarResourceTable();
    mutable std::mutex mutex_;
    std::map<int32_t, std::shared_ptr<const ToolBarResource>> resources_;
};

// Replaces the bar's actions by the resource's buttons: each an action
// named after its command id, its tool tip and text from the command's
// prompt string ("tool tip\ntext"), its image cut from the bitmap that the
// image-depth rule picks from highColourBitmapId and the resource's own,
// or the other one when that is missing (0xC0C0C0 is transparent). False, with a log line, when the resource is
// unknown (the bar is left empty) or no bitmap can be loaded (the buttons
// show their texts).
bool loadToolBarResource(QToolBar& bar, int32_t resourceId, int32_t highColourBitmapId);
