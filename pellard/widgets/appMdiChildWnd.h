#pragma once
// The MDI child windows of the main frame (channels, plug-in pages, simple
// browser pages, search results) and what they share: the navigation bar,
// the reactions to the middle button on their tabs, full-screen mode and
// the process-wide list of open children. CAppDocument holds a window's
// title; AppMultiDocTemplate opens documents, also behind the active one.
// The children live in AppMdiArea, a tabbed QMdiArea.

#include "uiLib/commandRouter.h"

#include <QIcon>
#include <QMdiArea>
#include <QMdiSubWindow>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QTabBar;

class CAppDocument : public QObject {
    Q_OBJECT
public:
    // Longer titles are cut to this many bytes and get "...".
    static constexpr size_t kMaxTitleBytes = 510;

    // "Downloading from <host>..." for a URL with a host, else the text.
    virtual void setDownloadingTitle(const std::string& urlText);
    virtual void setTitleText(const std::string& title);
    const std::string& getTitle() const { return title_; }
    static std::string cutTitle(const std::string& title);

signals:
    void titleChanged();

private:
    std::string title_;
};

class CAppMdiChildWnd;

// The feed item a window has selected, as the item commands get it.
struct MdiSelectedItem {
    int64_t itemId = 0;
    std::string channelId;
};

// The item commands' actions (copy, e-mail, add to workpad, user tools),
// set by the application. Each gets the item, or null to act on the
// window itself; errors are thrown as standard exceptions.
struct MdiItemServices {
    using Action = std::function<void(const MdiSelectedItem* item, CAppMdiChildWnd* window)>;
    Action copyUrl, copyText, email;
    std::function<void(const MdiSelectedItem*, CAppMdiChildWnd*, const std::string& workpadId)> addToWorkpad;
    // The workpads' GUIDs in list order.
    std::function<std::vector<std::string>()> workpadIds;
    // The user tool chosen last from a user-tool menu button (empty: none).
    std::function<std::string()> lastUserTool;
    std::function<void(const MdiSelectedItem*, CAppMdiChildWnd*, const std::string& tool)> runUserTool;
};

class AppMdiArea : public QMdiArea {
    Q_OBJECT
public:
    explicit AppMdiArea(QWidget* parent = nullptr);
    // Single-document mode: children without minimise and maximise
    // buttons, always shown maximised.
    void setSingleDocumentMode(bool on) { singleDocument_ = on; }
    bool singleDocumentMode() const { return singleDocument_; }
    void setMaximizedChildren(bool on) { maximizedChildren_ = on; }
    bool wantsMaximizedChildren() const { return singleDocument_ || maximizedChildren_; }
    QTabBar* tabBar() const;
    // The child whose tab lies under the point of the tab bar, or null.
    CAppMdiChildWnd* childAtTab(const QPoint& tabBarPoint) const;
    CAppMdiChildWnd* activeChild() const;

    // Run when the last child closes (the frame clears its caption text
    // and may show My Channels).
    std::function<void()> onLastChildClosed;
    // The frame's part in a tab's context menu: it fills the menu (and its
    // "Send to" sub-menu) as it fills its own menus as they open, and
    // carries out the commands the tab's window leaves (true: done).
    std::function<void(QMenu*)> prepareTabMenu;
    std::function<bool(uint32_t)> runTabCommand;

    // A tab menu's "Send to" entry (a sub-menu) and its Close.
    static constexpr uint32_t kSendToPlaceholder = 33181, kCloseCommand = 57602;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void childEvent(QChildEvent* event) override;

private:
    // The command chosen in the tab menu itself, 0 for none or for one of
    // its "Send to" sub-menu (carried out there).
    uint32_t showTabContextMenu(int32_t menuId, const QPoint& globalPoint);

    bool singleDocument_ = false;
    bool maximizedChildren_ = false;
    QTabBar* watchedTabBar_ = nullptr;
};

class CAppMdiChildWnd : public QMdiSubWindow, public uiLib::ICommandTarget {
    Q_OBJECT
public:
    // The menus shown on a right click on the tab.
    static constexpr int32_t kNoTabMenu = 0;
    // Commands of the frame base.
    static constexpr uint32_t ID_TOGGLE_NAVBAR = 32912;
    static constexpr uint32_t ID_TOGGLE_FULLSCREEN = 32996;

    // The document is owned by the window.
    CAppMdiChildWnd(AppMdiArea* area, CAppDocument* document);
    ~CAppMdiChildWnd() override;

    CAppDocument* document() const { return document_; }
    AppMdiArea* area() const { return area_; }

    virtual void showNavBar(bool show);
    virtual QWidget* getContentView() { return widget(); }
    virtual bool onMdiTabMiddleButtonDown();
    virtual bool onMdiTabMiddleButtonDblClk();
    virtual bool showProperties() { return false; }
    virtual bool updateNow() { return false; }
    virtual bool showFeedXml() { return false; }
    virtual void onFullScreenChanged(bool fullScreen) { (void)fullScreen; }
    virtual std::string getTitle() const;
    virtual int32_t getTabContextMenuId() const { return kNoTabMenu; }
    virtual bool getPreferredNavBarState() const { return true; }
    // The global options changed: the navigation bar follows NavBarMode.
    virtual void onGlobalOptionsChanged();

    void setNavBar(QWidget* bar);
    QWidget* navBar() const { return navBar_; }
    bool isNavBarVisible() const;
    bool isDestroying() const { return destroying_; }
    void toggleNavBar();
    void toggleFullScreen();
    // The frame's own commands and the item commands; false for others.
    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, uiLib::CommandState& state) override;
    // The selected item, when the window has an item context: the base has
    // none but the window itself (item reset, true).
    virtual bool getSelectedItem(std::optional<MdiSelectedItem>* item);
    static void setItemServices(MdiItemServices services);

    // Shows the window: maximised when the area wants maximised children,
    // as asked otherwise, and without taking the activation while a
    // document opens in the background.
    void activateFrame();
    // Updates the tab text from getTitle.
    void updateTabText();

    // The MDI tabs' middle-button actions: which action (0 none, 1 close,
    // 2 properties, 3 feed XML, 4 update now) the mouse options give for a
    // click or double click with the modifier bits (1 Shift, 2 Ctrl,
    // 4 Alt); nothing when no action is configured for them.
    using TabActionLookup = std::function<std::optional<int32_t>(bool doubleClick, int32_t modifiers)>;
    static void setMdiTabActionLookup(TabActionLookup lookup);
    bool runMdiTabAction(int32_t action);

    // A minimised child comes back maximised when the area wants
    // maximised children, else restored; others are left as they are.
    static void restoreMinimizedFrame(QMdiSubWindow* frame);
    static void forEachAppMdiChildWnd(const std::function<void(CAppMdiChildWnd*, void*)>& f, void* data);
    static size_t getAppMdiChildWndCount();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool middleButton(bool doubleClick);
    void runItemCommand(uint32_t id);
    AppMdiArea* area_;
    CAppDocument* document_;
    QWidget* navBar_ = nullptr;
    bool destroying_ = false;
};

class AppMultiDocTemplate {
public:
    using Factory = std::function<CAppMdiChildWnd*(AppMdiArea* area, CAppDocument* document)>;
    // Makes the template's kind of document (unset: a plain CAppDocument).
    using DocumentFactory = std::function<CAppDocument*()>;
    // The program's own resource id, whose icon its windows show.
    static constexpr int32_t kProgramResource = 128;
    // resourceId: the icon of the template's windows, in their caption and
    // on their tab; the program's icon when the id has none, or for every
    // template when the Debug switch UseCommonDocTemplateId is on.
    AppMultiDocTemplate(AppMdiArea* area, Factory factory, DocumentFactory documentFactory = nullptr,
                        int32_t resourceId = kProgramResource);
    // The icon the template's windows show.
    static QIcon windowIcon(int32_t resourceId);

    // A new document in a new child; null when the window could not be
    // made. The document's title starts empty (windows set it).
    CAppDocument* openDocumentFile(const std::string& path = {}, bool makeVisible = true);
    // The same without taking the activation from the active child.
    CAppDocument* openDocumentFileInBackground();
    static bool openingInBackground();
    CAppMdiChildWnd* lastOpened() const { return last_; }

private:
    AppMdiArea* area_;
    Factory factory_;
    DocumentFactory documentFactory_;
    int32_t resourceId_;
    CAppMdiChildWnd* last_ = nullptr;
};
