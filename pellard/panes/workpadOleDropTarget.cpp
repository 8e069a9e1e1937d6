/*
 * Turns drag events on the list's viewport into new workpad rows. The event filter passes each
 * event to the matching handler, and on a drop itemsFromData makes the items that onDrop hands to
 * the bar. While dragging, only the offered formats are checked; the data is decoded at the drop,
 * so a drag that was accepted may still end in a refused drop.
 */
#include "pellard/panes/workpadOleDropTarget.h"

#include "archive2/workpadConfig.h"
#include "misc/stringHelpers.h"
#include "misc/threadSafety.h"
#include "options/globalOptions.h"
#include "pellard/panes/workpadDockingControlBar.h"
#include "pellard/widgets/appListCtrl.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <exception>

namespace {

// The first of the two item formats that is present wins; an empty string means neither is.
QString itemFormat(const QMimeData* data) {
    for (const char* format : {kWorkpadItemMimeType, archive2::kWorkpadItemClipboardFormat})
        if (data->hasFormat(QString::fromLatin1(format))) return QString::fromLatin1(format);
    return {};
}

bool allLocalFiles(const QList<QUrl>& urls) {
    // An empty list must not count as files, or itemsFromData would return without items before it
    // tried the other formats. One web link among files makes the whole list links, and the files
    // then keep their file: form.
    if (urls.isEmpty()) return false;
    for (const QUrl& url : urls)
        if (!url.isLocalFile()) return false;
    return true;
}

// Taken by value because misc::trim works in place.
std::string trimmedText(std::string text) {
    misc::trim(text);
    return text;
}

archive2::WorkpadItem urlItem(const std::string& url) {
    archive2::WorkpadItem item;
    item.setUrl(trimmedText(url));
    return item;
}

// The links of a Mozilla record: URL and title on alternate lines, in
// UTF-16 (or UTF-8 from programs that write it so).
std::vector<std::string> mozUrls(const QByteArray& raw) {
    // A URL starts with an ASCII letter, so in little-endian UTF-16 its second byte is zero: "ht"
    // is 68 00 74 00 there, but 68 74 in UTF-8. The size is halved because fromUtf16 counts 16-bit
    // units, not bytes.
    const bool utf16 = raw.size() >= 2 && raw.size() % 2 == 0 && raw[1] == '\0';
    const QString text = utf16 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2)
                               : QString::fromUtf8(raw);
    std::vector<std::string> urls;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); i += 2) {
        const QString url = lines[i].trimmed();
        if (!url.isEmpty()) urls.push_back(url.toStdString());
    }
    return urls;
}

}  // namespace

// The bar is the QObject parent and so deletes this object. The filter sits on the viewport
// because Qt sends a scroll area's drag events there, not to the list itself.
CWorkpadOleDropTarget::CWorkpadOleDropTarget(CWorkpadDockingControlBar& bar, CAppListCtrl& list)
    : QObject(&bar), bar_(bar), list_(list) {
    list_.setAcceptDrops(true);
    list_.viewport()->setAcceptDrops(true);
    list_.viewport()->installEventFilter(this);
}

bool CWorkpadOleDropTarget::acceptsData(const QMimeData* data) {
    if (!data) return false;
    return allLocalFiles(data->urls()) || !itemFormat(data).isEmpty() || data->hasUrls() ||
           data->hasFormat(QString::fromLatin1(kMozUrlMimeType));
}

// Each branch returns, so one drop is never read in two formats. An item block is tried before
// links, so a drag that offers both arrives as the full item and not as a bare URL.
std::vector<archive2::WorkpadItem> CWorkpadOleDropTarget::itemsFromData(const QMimeData* data,
                                                                        const archive2::WorkpadConfig* target) {
    std::vector<archive2::WorkpadItem> items;
    if (!data) return items;
    const QList<QUrl> urls = data->urls();
    if (allLocalFiles(urls)) {
        for (const QUrl& url : urls) items.push_back(urlItem(url.toLocalFile().toStdString()));
        return items;
    }
    const QString format = itemFormat(data);
    if (!format.isEmpty()) {
        const QByteArray block = data->data(format);
        archive2::WorkpadItem item;
        // Used when the target workpad was not found, since fromGlobalMemory needs a configuration
        // in either case.
        const archive2::WorkpadConfig none;
        try {
            item.fromGlobalMemory(reinterpret_cast<const uint8_t*>(block.constData()),
                                  static_cast<size_t>(block.size()), target ? *target : none);
        } catch (const std::exception&) {
            // A damaged block adds nothing.
            return items;
        }
        item.setUrl(trimmedText(item.getUrl()));
        items.push_back(std::move(item));
        return items;
    }
    if (!urls.isEmpty()) {
        for (const QUrl& url : urls)
            if (!url.isEmpty()) items.push_back(urlItem(url.toString().toStdString()));
        return items;
    }
    if (data->hasFormat(QString::fromLatin1(kMozUrlMimeType)))
        for (const std::string& url : mozUrls(data->data(QString::fromLatin1(kMozUrlMimeType))))
            items.push_back(urlItem(url));
    return items;
}

// Also called for each move and for the drop itself, so pressing or releasing Ctrl in mid-drag
// still changes the action.
Qt::DropAction CWorkpadOleDropTarget::onDragEnter(const QMimeData* data, Qt::KeyboardModifiers keys) {
    if (!acceptsData(data)) return Qt::IgnoreAction;
    return keys & Qt::ControlModifier ? Qt::CopyAction : Qt::MoveAction;
}

Qt::DropAction CWorkpadOleDropTarget::onDragOver(const QMimeData* data, Qt::KeyboardModifiers keys,
                                                 const QPoint& point) {
    const Qt::DropAction action = onDragEnter(data, keys);
    if (action == Qt::IgnoreAction) {
        // Row -1 clears the highlight, so none is left from an earlier position.
        list_.setDropHighlight(-1);
        return action;
    }
    list_.setDropHighlight(listItemFromY(&list_, point.y()));
    list_.shouldAutoScroll(keys, point.y());
    return action;
}

void CWorkpadOleDropTarget::onDragLeave() { list_.setDropHighlight(-1); }

bool CWorkpadOleDropTarget::onDrop(const QMimeData* data, const QPoint& point) {
    std::vector<archive2::WorkpadItem> items;
    {
        // The target's custom fields decide which of a dropped item's
        // values it keeps.
        shared::WorkpadOptions& workpads = CWorkpadDockingControlBar::options().workpads();
        // The shared lock covers both the lookup and the decoding, because itemsFromData reads the
        // workpad found. The block ends before the items are added, so this lock is not held while
        // the workpad changes.
        CThreadSafetyExSharedLock guard(&workpads.getLock(), __FILE__, __LINE__);
        items = itemsFromData(data, workpads.findWorkpadByGuid(bar_.guid()));
    }
    const int row = listItemFromY(&list_, point.y());
    list_.setDropHighlight(-1);
    if (items.empty()) return false;
    // Adding is forced because in a move within the list the item is still listed at this point;
    // otherwise it would only be selected, and the removal that follows the drag would lose it.
    for (const archive2::WorkpadItem& item : items)
        CWorkpadDockingControlBar::addWorkpadItem(row, item, &bar_, true, true);
    list_.setFocus();
    return true;
}

// Drag events return true, so the viewport's own drag handling never sees them.
bool CWorkpadOleDropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter: {
            auto* e = static_cast<QDragEnterEvent*>(event);
            const Qt::DropAction action = onDragEnter(e->mimeData(), e->modifiers());
            if (action == Qt::IgnoreAction) {
                e->ignore();
            } else {
                // The action must be set before accepting, as it may differ from the one Qt
                // proposed; the drag's source learns from it whether to remove its row.
                e->setDropAction(action);
                e->accept();
            }
            return true;
        }
        case QEvent::DragMove: {
            auto* e = static_cast<QDragMoveEvent*>(event);
            const Qt::DropAction action = onDragOver(e->mimeData(), e->modifiers(), e->position().toPoint());
            if (action == Qt::IgnoreAction) {
                e->ignore();
            } else {
                e->setDropAction(action);
                e->accept();
            }
            return true;
        }
        case QEvent::DragLeave:
            onDragLeave();
            return true;
        case QEvent::Drop: {
            auto* e = static_cast<QDropEvent*>(event);
            const Qt::DropAction action = onDragEnter(e->mimeData(), e->modifiers());
            if (action != Qt::IgnoreAction && onDrop(e->mimeData(), e->position().toPoint())) {
                e->setDropAction(action);
                e->accept();
            } else {
                // Qt sends no leave event after a drop, and onDrop may not have run, so the
                // highlight is cleared here.
                onDragLeave();
                e->ignore();
            }
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}
