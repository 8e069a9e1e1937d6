#pragma once
// CWorkpadOleDropTarget: the drop target of a workpad bar's list. It takes
// files and links (text/uri-list, text/x-moz-url) and workpad items
// (application/x-rivno-workpaditem, or "Rivno/WorkpadItem" as our own drags
// also offer it), highlights the row under the pointer while something is
// dragged over it, scrolls at the list's edges, and inserts what is dropped
// above that row. Anything else is refused.

#include "archive2/workpadItem.h"

#include <QObject>
#include <QPoint>

#include <vector>

class CAppListCtrl;
class CWorkpadDockingControlBar;
class QMimeData;

namespace archive2 {
class WorkpadConfig;
}

// The MIME types of a workpad item and of a Mozilla link.
inline constexpr const char* kWorkpadItemMimeType = "application/x-rivno-workpaditem";
inline constexpr const char* kMozUrlMimeType = "text/x-moz-url";

class CWorkpadOleDropTarget : public QObject {
    Q_OBJECT
public:
    CWorkpadOleDropTarget(CWorkpadDockingControlBar& bar, CAppListCtrl& list);

    // Whether the data offers one of the formats the bar takes.
    static bool acceptsData(const QMimeData* data);
    // The items the data makes, from its first format the bar takes:
    // local files (one item per file, the path as its URL), a workpad item
    // (keeping only the custom fields the target workpad defines), then
    // links; none for anything else or a damaged item block.
    static std::vector<archive2::WorkpadItem> itemsFromData(const QMimeData* data,
                                                            const archive2::WorkpadConfig* target);

    // Copy with Ctrl held, else move; no effect for data the bar does not
    // take. Over moves the drop highlight to the row under the point
    // (viewport coordinates).
    Qt::DropAction onDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys);
    Qt::DropAction onDragOver(const QMimeData* data, Qt::KeyboardModifiers keys, const QPoint& point);
    void onDragLeave();
    // False when nothing could be taken from the data.
    bool onDrop(const QMimeData* data, const QPoint& point);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CWorkpadDockingControlBar& bar_;
    CAppListCtrl& list_;
};
