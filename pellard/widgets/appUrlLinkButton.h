#pragma once
// AppUrlLinkButton: the link button of dialogs and pages. Every click is
// told to the owner before the link itself is opened; the owner tells its
// buttons apart by the button and usually runs the link's action itself.

#include <QPushButton>

#include <functional>
#include <string>

class AppUrlLinkButton;

class IAppUrlLinkButtonParent {
public:
    virtual ~IAppUrlLinkButtonParent() = default;
    virtual void onUrlLinkButtonClicked(AppUrlLinkButton* button) = 0;
};

class AppUrlLinkButton : public QPushButton {
    Q_OBJECT
public:
    explicit AppUrlLinkButton(IAppUrlLinkButtonParent* owner, QWidget* parent = nullptr);
    // The link the button opens after telling its owner; empty: none.
    void setUrl(const std::string& url) { url_ = url; }
    const std::string& url() const { return url_; }
    // How links are opened (the checked opener by default).
    static void setLinkOpener(std::function<void(const std::string&)> opener);

private:
    void onClicked();
    IAppUrlLinkButtonParent* owner_;
    std::string url_;
};
