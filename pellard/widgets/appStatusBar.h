#pragma once
// CAppStatusBar: the main window's status bar, with panes that show a text
// and an icon, the icon only while there is text, sized to their text. A
// pane may carry a command, which a double-click on it asks for.

#include <QIcon>
#include <QStatusBar>

#include <cstdint>
#include <map>
#include <string>

class QLabel;

class CAppStatusBar : public QStatusBar {
    Q_OBJECT
public:
    static constexpr int kIconPaneWidth = 17;
    explicit CAppStatusBar(QWidget* parent = nullptr);

    // Adds panes until the index exists; pane 0 is the message pane.
    void ensurePane(int index);
    // Empties the pane and sets its width (17 when negative); an icon, when
    // given, is shown with the pane's text from then on.
    virtual void initIconPane(int index, const QIcon* icon, int width);
    virtual void setPaneTextAndIcon(int index, const std::string& text, bool fitWidth);
    // An icon shown without text (the feed-found indicator); null clears it.
    void setPaneIcon(int index, const QIcon* icon);

    std::string paneText(int index) const;
    int paneWidth(int index) const;
    bool paneShowsIcon(int index) const;
    // How often a pane was changed (tests: the same text changes nothing).
    int paneChanges(int index) const;
    // The command a double-click on the pane asks for; 0 for none.
    void setPaneCommand(int index, uint32_t command);
    // The pane's own widget (tests: where a person double-clicks).
    QWidget* paneWidget(int index) const;

signals:
    void paneCommand(uint32_t command);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Pane {
        QWidget* box = nullptr;
        QLabel* icon = nullptr;
        QLabel* text = nullptr;
        std::string value;
        bool hasIcon = false;
        int changes = 0;
        uint32_t command = 0;
    };
    const Pane* pane(int index) const;
    std::map<int, Pane> panes_;
};
