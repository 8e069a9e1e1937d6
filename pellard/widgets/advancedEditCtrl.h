#pragma once
// CAdvancedEditCtrl: the multi-line editor of templates, scripts and HTML,
// with colouring from a scheme (an XML file or a "RIVNO_XML" resource),
// the edit commands with their shortcuts, and keys that suit dialogs: Tab
// and Shift+Tab move the focus (Ctrl+Tab inserts a tab), Ctrl+Enter
// presses OK, Escape without a selection closes the dialog.
//
// A scheme reads
//   <scheme>
//     <keywords colour="#0000ff" case="insensitive">if else for</keywords>
//     <words colour="darkmagenta">( )</words>   (wherever they stand)
//     <block start="&lt;!--" end="--&gt;" colour="#008000"/>
//     <block start="#" colour="#808080"/>   (no end: to the end of the line)
//   </scheme>

#include "uiLib/commandRouter.h"

#include <QPlainTextEdit>

#include <memory>
#include <string>

class QSyntaxHighlighter;

struct SyntaxScheme;

class CAdvancedEditCtrl : public QPlainTextEdit, public uiLib::ICommandTarget {
    Q_OBJECT
public:
    static constexpr uint32_t ID_EDIT_COPY = 57634, ID_EDIT_CUT = 57635, ID_EDIT_PASTE = 57637,
                              ID_EDIT_SELECT_ALL = 57642, ID_EDIT_UNDO = 57643, ID_EDIT_REDO = 57644;

    explicit CAdvancedEditCtrl(QWidget* parent = nullptr);
    ~CAdvancedEditCtrl() override;

    // Takes the place, id and tab position of the placeholder (which is
    // deleted) and loads the scheme: from the file when it exists, else
    // from the resource; a scheme that cannot be read leaves the editor
    // plain with one log line. setting above 0: the tab width in
    // characters.
    virtual void createInPlace(int32_t resourceId, const std::string& settingsFile, int setting, QWidget* placeholder,
                               QWidget* insertAfter);
    virtual bool isInDialog() const;
    // True when a scheme was loaded.
    bool loadSchemeText(const std::string& xml);
    bool hasColouring() const { return highlighter_ != nullptr; }
    void setContextMenuId(int32_t id) { menuId_ = id; }

    // The editor that has the focus, null for none.
    static CAdvancedEditCtrl* focusedEditCtrl();
    static bool routeCommandToFocusedEditCtrl(uint32_t id);

    bool onCommand(uint32_t id) override;
    bool onUpdateCommand(uint32_t id, uiLib::CommandState& state) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    int32_t menuId_ = 463;
    QSyntaxHighlighter* highlighter_ = nullptr;
};
