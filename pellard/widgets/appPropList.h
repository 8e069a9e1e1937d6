#pragma once
// CAppPropList: the property grid of parameter pages, a two-column tree
// (name, value) of CAppProp items with an editor over the value cell. A
// property taken out of the grid is kept, owned by the grid, and can be
// put back at a position or found again by name; the edited value is
// committed when the grid loses the focus.

#include <QPointer>
#include <QTreeWidget>
#include <QVariant>

#include <set>
#include <string>

class CAppPropList;

class CAppProp : public QTreeWidgetItem {
public:
    CAppProp(const std::string& name, const QVariant& value, const std::string& description = {});
    ~CAppProp() override = default;

    std::string name() const { return name_; }
    const std::string& description() const { return description_; }
    // The value in the clear, whatever the grid shows.
    const QVariant& getValue() const { return value_; }
    void setValue(const QVariant& value);
    bool allowEdit() const { return allowEdit_; }
    void setAllowEdit(bool allow) { allowEdit_ = allow; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);

    // The text of the value cell.
    virtual QString formatProperty() const;
    // The editor over the value cell; defaultFormat tells the grid to fill
    // it with the plain text of the value.
    virtual QWidget* createInPlaceEdit(QWidget* parent, bool& defaultFormat);
    // Takes the editor's text into the value.
    virtual void onUpdateValue(QWidget* editor);

    void refresh();

private:
    std::string name_;
    QVariant value_;
    std::string description_;
    bool allowEdit_ = true;
    bool enabled_ = true;
};

// A value shown as asterisks and edited in a password box, unless the Debug
// switch DisablePasswordAppProp shows it plain.
class CPasswordAppProp : public CAppProp {
public:
    CPasswordAppProp(const std::string& name, const QVariant& value, const std::string& description = {});
    QString formatProperty() const override;
    QWidget* createInPlaceEdit(QWidget* parent, bool& defaultFormat) override;
    bool showsPlain() const { return showPlain_; }

private:
    bool showPlain_ = false;
};

class CAppPropList : public QTreeWidget {
    Q_OBJECT
public:
    explicit CAppPropList(QWidget* parent = nullptr);
    ~CAppPropList() override;

    // The grid owns what it is given.
    void addProperty(CAppProp* property);
    CAppProp* topProperty(int index) const;
    int propertyCount() const { return topLevelItemCount(); }

    CAppProp* findPropertyByName(const std::string& name) const;
    bool removeProperty(CAppProp* property);
    void detachProperty(CAppProp* property);
    void insertProperty(CAppProp* property, int position);
    CAppProp* getProperty(const std::string& name) const;
    bool isDetached(const CAppProp* property) const { return detached_.count(const_cast<CAppProp*>(property)) != 0; }

    // Opens the editor over the value of the property (the selected one for
    // null); false when it cannot be edited.
    bool editProperty(CAppProp* property = nullptr);
    QWidget* inPlaceEditor() const { return editor_; }
    virtual void commitInPlaceEdit();

    // The Yes and No of boolean values.
    static QString yesText();
    static QString noText();

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void closeEditor();

    std::set<CAppProp*> detached_;
    QPointer<QWidget> editor_;
    CAppProp* edited_ = nullptr;
};
