/*
 * Writes one value, or one set of channel folders, into many channel files at a time. The combo
 * box entries carry indexes into definitions_ and users_, and each list row carries its file's
 * path, so a lookup never depends on the order shown. Set and Folders both pass selectedFiles to
 * changeFiles, which loads each file afresh, applies the caller's change and saves it. The stores
 * loaded to fill the channel list serve only for the display names.
 */
#include "vorsatDlg.h"

#include "channelFoldersDlg.h"
#include "channels/channelFiles.h"
#include "config/iniFileStore.h"
#include "misc/runtimeError.h"
#include "uiLib/messageSink.h"
#include "vorsat/istring.h"

#include <strings.h>

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <filesystem>

namespace vorsat {

using internal::istring;

namespace {

constexpr uint32_t kDefaultButton2 = 0x100;

// Turns each backslash followed by n, two characters in the settings file, into one line break:
// the four characters a\nb become three. The search goes on one past the inserted break, so
// replaced text is not looked at again.
std::string withLineBreaks(std::string text) {
    for (size_t at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 1)) text.replace(at, 2, "\n");
    return text;
}

}  // namespace

// One incomplete section throws and so ends the whole load; no partial list is returned. An empty
// result is allowed, and the dialog then shows no setting.
std::vector<SettingDefinition> loadSettingDefinitions(config::Store& settings) {
    std::vector<std::string> sections;
    settings.getSectionNames(sections, false);
    std::vector<SettingDefinition> definitions;
    for (const std::string& section : sections) {
        // Compared without regard to case, so [config] and [DEBUG] are left out as well.
        if (::strcasecmp(section.c_str(), "Config") == 0 || ::strcasecmp(section.c_str(), "Debug") == 0) continue;
        SettingDefinition definition;
        definition.name = section;
        definition.sectionName = settings.getString(section, "SectionName", std::string());
        definition.keyName = settings.getString(section, "KeyName", std::string());
        definition.description = settings.getString(section, "Description", std::string());
        // A missing key reads as the empty default, so a key that is absent and one that is
        // present but empty are refused alike. Of several gaps in a section, the first in this
        // order is reported.
        if (definition.sectionName.empty()) throw RuntimeError(istring(15106).format(section));
        if (definition.keyName.empty()) throw RuntimeError(istring(15107).format(section));
        if (definition.description.empty()) throw RuntimeError(istring(15108).format(section));
        definitions.push_back(std::move(definition));
    }
    return definitions;
}

CVorsatDlg::CVorsatDlg(config::Store& settings, std::vector<SettingDefinition> definitions,
                       std::vector<UserChannels> users, QWidget* parent)
    : QDialog(parent),
      settings_(settings),
      definitions_(std::move(definitions)),
      users_(std::move(users)),
      userCombo_(new QComboBox(this)),
      channelList_(new QListWidget(this)),
      foldersButton_(new QPushButton(QStringLiteral("&Folders..."), this)),
      settingCombo_(new QComboBox(this)),
      valueEdit_(new QLineEdit(this)),
      setButton_(new QPushButton(QStringLiteral("&Set"), this)),
      description_(new QLabel(this)) {
    setObjectName(QStringLiteral("dlg_102"));
    setWindowTitle(QString::fromStdString(std::string(istring(15101))));
    setWindowIcon(style()->standardIcon(QStyle::SP_FileDialogListView));
    // The control numbers serve as object names, by which Qt's findChild can reach the widgets.
    userCombo_->setObjectName(QString::number(kUserCombo));
    channelList_->setObjectName(QString::number(kChannelList));
    channelList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows are sorted by display name while channelFiles is ordered by path, so a row number says
    // nothing about the file; onUserChanged stores the path in the row for that reason.
    channelList_->setSortingEnabled(true);
    foldersButton_->setObjectName(QString::number(kFoldersButton));
    settingCombo_->setObjectName(QString::number(kSettingCombo));
    valueEdit_->setObjectName(QString::number(kValueEdit));
    valueEdit_->setMaxLength(255);
    setButton_->setObjectName(QString::number(kSetButton));
    description_->setObjectName(QString::number(kDescription));
    description_->setWordWrap(true);
    description_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* exitButton = new QPushButton(QStringLiteral("E&xit"), this);
    exitButton->setObjectName(QStringLiteral("2"));
    // Enter closes nothing here: only the value box acts on it.
    for (QPushButton* button : {foldersButton_, setButton_, exitButton}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then
        // click one of them.
        button->setAutoDefault(false);
        button->setDefault(false);
    }

    // A label's mnemonic moves the focus to the control it names.
    auto label = [this](const char* text, QWidget* buddy) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setBuddy(buddy);
        return l;
    };
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(15, 15, 15, 15);
    layout->addWidget(label("&User:", userCombo_), 0, 0);
    layout->addWidget(userCombo_, 0, 1, 1, 2);
    layout->addWidget(label("&Channels:", channelList_), 1, 0, Qt::AlignTop);
    layout->addWidget(channelList_, 1, 1, 1, 2);
    layout->addWidget(foldersButton_, 2, 2, Qt::AlignRight);
    layout->addWidget(label("Se&tting:", settingCombo_), 3, 0);
    layout->addWidget(settingCombo_, 3, 1, 1, 2);
    layout->addWidget(label("&Value:", valueEdit_), 4, 0);
    layout->addWidget(valueEdit_, 4, 1);
    layout->addWidget(setButton_, 4, 2);
    layout->addWidget(description_, 5, 1, 1, 2);
    layout->addWidget(exitButton, 6, 2, Qt::AlignRight);
    // Extra height goes to the channel list's row and extra width to the middle column.
    layout->setRowStretch(1, 1);
    layout->setColumnStretch(1, 1);

    connect(exitButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(setButton_, &QPushButton::clicked, this, [this] { onSet(); });
    connect(foldersButton_, &QPushButton::clicked, this, [this] { onFolders(); });
    connect(channelList_, &QListWidget::itemSelectionChanged, this, [this] { updateButtons(); });
    // The zero timer runs onSet once the key event has been dealt with, so its message boxes do
    // not open in the middle of the line edit's own key handling.
    connect(valueEdit_, &QLineEdit::returnPressed, this, [this] { QTimer::singleShot(0, this, [this] { onSet(); }); });

    // Inserted at the top one by one, as the original list box did, so the
    // last of the collection comes first.
    for (size_t n = 0; n < users_.size(); ++n)
        userCombo_->insertItem(0, QString::fromStdString(users_[n].name), static_cast<int>(n));
    for (size_t n = 0; n < definitions_.size(); ++n)
        settingCombo_->insertItem(0, QString::fromStdString(definitions_[n].name), static_cast<int>(n));
    // Qt makes the first inserted item current and keeps it current while later ones push it down:
    // after three users the index stands at 2. The first row is therefore chosen explicitly, or -1
    // when there is none.
    userCombo_->setCurrentIndex(userCombo_->count() > 0 ? 0 : -1);
    settingCombo_->setCurrentIndex(settingCombo_->count() > 0 ? 0 : -1);
    onUserChanged();
    onSettingChanged();
    // Connected only after filling and the two direct calls above. Earlier, index changes during
    // filling would already have run the handlers and loaded channel files.
    connect(userCombo_, &QComboBox::currentIndexChanged, this, [this] { onUserChanged(); });
    connect(settingCombo_, &QComboBox::currentIndexChanged, this, [this] { onSettingChanged(); });
    (users_.size() == 1 ? static_cast<QWidget*>(settingCombo_) : userCombo_)->setFocus();

    // The window opens at its size hint but at least 460 by 420, and that size is also the
    // smallest it can be given.
    resize(sizeHint().expandedTo(QSize(460, 420)));
    setMinimumSize(size());
}

// Swallows both Enter keys before QDialog can act on them. All other keys go on to it, so Escape
// still closes the window.
void CVorsatDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Rebuilds the channel list for the chosen user. It loads every one of that user's channel files
// to learn the display name, hence the wait cursor.
void CVorsatDlg::onUserChanged() {
    const int index = userCombo_->currentIndex();
    if (index < 0) {
        QApplication::beep();
        updateButtons();
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    channelList_->clear();
    // The item data, not the row, is the index into users_: with three users, row 0 carries 2.
    const UserChannels& user = users_[size_t(userCombo_->itemData(index).toInt())];
    for (const std::string& file : user.channelFiles) {
        config::IniFileStore channel;
        channel.load(tools::FilePath(file));
        auto* row = new QListWidgetItem(QString::fromStdString(channels::getDisplayNameFromStore(channel, false)));
        row->setData(Qt::UserRole, QString::fromStdString(file));
        // The list takes ownership of the row, and the clear above deletes the rows of the user
        // shown before.
        channelList_->addItem(row);
    }
    // All channels start out selected unless the settings file turns this off, so Set may act on
    // the whole list without a click in it.
    if (settings_.getBool("Config", "DefaultSelectAllChannels", true)) channelList_->selectAll();
    QApplication::restoreOverrideCursor();
    // Called directly because clearing the list sends no selection signal; for a user without
    // channels the buttons would otherwise keep their old state.
    updateButtons();
}

void CVorsatDlg::onSettingChanged() {
    const int index = settingCombo_->currentIndex();
    if (index < 0) {
        description_->clear();
        return;
    }
    const SettingDefinition& definition = definitions_[size_t(settingCombo_->itemData(index).toInt())];
    description_->setText(QString::fromStdString(withLineBreaks(definition.description)));
    // Without this, a value typed for the previous setting would stay in the box and could be
    // written under the new setting's key.
    valueEdit_->clear();
}

void CVorsatDlg::updateButtons() {
    const bool any = !channelList_->selectedItems().isEmpty();
    setButton_->setEnabled(any);
    foldersButton_->setEnabled(any);
}

// Walks the rows from the top instead of using selectedItems, whose order Qt does not promise.
// After a failure, the selected files above the reported one are thus those already done.
std::vector<std::string> CVorsatDlg::selectedFiles() const {
    std::vector<std::string> files;
    for (int n = 0; n < channelList_->count(); ++n)
        if (channelList_->item(n)->isSelected())
            files.push_back(channelList_->item(n)->data(Qt::UserRole).toString().toStdString());
    return files;
}

// There is no way back for files already saved: if the second of three fails, the first keeps its
// change and the third is not touched. Errors are reported here and not passed on to the caller.
void CVorsatDlg::changeFiles(const std::vector<std::string>& files,
                             const std::function<void(config::Store&)>& change) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (const std::string& file : files) {
        try {
            // The list dates from start-up, so a file may have gone since. Loading and saving such
            // a path could create a new file holding nothing but this change.
            std::error_code ec;
            if (!std::filesystem::is_regular_file(file, ec))
                throw RuntimeError(std::string(std::strerror(ENOENT)));
            config::IniFileStore channel;
            // Another account's file, possibly: written only as the plain
            // file it was listed as, never through a link put in its place.
            channel.setPlainFileOnly(true);
            channel.load(tools::FilePath(file));
            // A file that could not be read is never written over.
            if (channel.isUnreadable()) throw RuntimeError(std::string(std::strerror(EIO)));
            // The change is applied to what the file holds now, not to what it held when the list
            // was filled. An exception from it skips the save.
            change(channel);
            channel.save(true);
        } catch (const std::exception& e) {
            // Restored before the box opens; the return then keeps the restore at the end from
            // running a second time.
            QApplication::restoreOverrideCursor();
            uiLib::appMessageBox(istring(15115).format(file, e.what()), uiLib::MB_OK | uiLib::MB_ICONERROR);
            return;
        }
    }
    QApplication::restoreOverrideCursor();
}

void CVorsatDlg::onSet() {
    // Asks unless ConfirmChanges is switched off, and any answer but OK leaves before a file is
    // opened.
    if (settings_.getBool("Config", "ConfirmChanges", true) &&
        uiLib::appMessageBox(istring(15110), uiLib::MB_OKCANCEL | uiLib::MB_ICONWARNING | kDefaultButton2) !=
            uiLib::IDOK)
        return;
    const int index = settingCombo_->currentIndex();
    if (index < 0) {
        QApplication::beep();
        return;
    }
    const SettingDefinition& definition = definitions_[size_t(settingCombo_->itemData(index).toInt())];
    // An empty box is not refused: the empty text is written as the value.
    const std::string value = valueEdit_->text().toStdString();
    // Taken once, so that the files handed to changeFiles and the count in the message come from
    // the same selection.
    const std::vector<std::string> files = selectedFiles();
    changeFiles(files, [&](config::Store& channel) { channel.setString(definition.sectionName, definition.keyName, value); });
    if (settings_.getBool("Config", "NotifyChanges", true)) {
        const int32_t count = static_cast<int32_t>(files.size());
        uiLib::appMessageBox(istring(15111, count).format(std::to_string(count)), uiLib::MB_OK | uiLib::MB_ICONINFORMATION);
    }
}

// Replaces the folders of the selected channels with those chosen in a second dialog. Unlike onSet
// it asks for no confirmation; the OK of that dialog takes its place.
void CVorsatDlg::onFolders() {
    const int index = userCombo_->currentIndex();
    if (index < 0) {
        QApplication::beep();
        return;
    }
    const UserChannels& user = users_[size_t(userCombo_->itemData(index).toInt())];
    // The store is dereferenced for the dialog below, so a user without one ends here with a beep.
    if (user.userConfig == nullptr) {
        QApplication::beep();
        return;
    }
    CChannelFoldersDlg folders(*user.userConfig, this);
    if (folders.run() != uiLib::IDOK) return;
    // A set, so each folder occurs once and the folders are written in sorted order.
    const std::set<std::string> chosen = folders.chosenFolders();
    changeFiles(selectedFiles(), [&](config::Store& channel) {
        config::StoreSection* settings = channel.getSection("Settings");
        // The old numbered keys go first. Otherwise a channel that had five folders and now gets
        // two could keep some of the old ones.
        settings->deleteNumberedKeys("ChannelFolder-", 1);
        settings->setNumberedValSet("ChannelFolder-", chosen);
    });
}

}  // namespace vorsat
