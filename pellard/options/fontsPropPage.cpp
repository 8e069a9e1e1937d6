/*
 * Runs the options page for fonts and colours. The My Channels and item pane settings live in the
 * page's own controls, while five further elements are kept in records and edited through a popup
 * panel. OnInitDialog loads both groups from the display options, resetAll replaces them with
 * built-in defaults, and savePage validates the fonts and writes everything back. Until then edits
 * stay in the page. Colours travel as integers with red in the low byte and become QColor just for
 * the widgets and the panel.
 */
#include "pellard/options/fontsPropPage.h"

#include "pellard/dialogs/genericDisplayOptionsMiniDlg.h"
#include "pellard/options/optionsPropSheet.h"
#include "pellard/widgets/controlHelpers.h"
#include "pellard/widgets/smallControls.h"
#include "uiLib/istring.h"
#include "uiLib/messageSink.h"
#include "uiLib/resourceTable.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>

namespace {

constexpr uint32_t kChild = uiLib::WS_CHILD | uiLib::WS_VISIBLE;
constexpr uint32_t kTab = kChild | uiLib::WS_TABSTOP;
constexpr uint32_t kCheck = kTab | uiLib::BS_AUTOCHECKBOX;
constexpr uint32_t kFontsGroup = kChild | uiLib::BS_GROUPBOX;
constexpr uint32_t kFontsCombo = kTab | uiLib::CBS_DROPDOWN;
using FontsPropPage = CFontsPropPage;

// The two font combos and the eight small colour buttons are plain controls here. OnInitDialog
// replaces them with font combos and colour pickers, found by these ids. The size combos stay as
// they are and are filled by setPanes.
const uiLib::RegisterDialog kTemplate{
    uiLib::DialogTemplate{FontsPropPage::kTemplateId,
                          uiLib::DS_SETFONT,
                          300,
                          226,
                          "Fonts",
                          8,
                          "MS Shell Dlg",
                          {
                              {"BUTTON", -1, "", 7, 4, 286, 90, kFontsGroup},
                              {"STATIC", FontsPropPage::kMyChannelsLabel, "My &Channels:", 13, 16, 60, 8, kChild},
                              {"COMBOBOX", FontsPropPage::kMyChannelsFont, "", 75, 14, 140, 100, kFontsCombo},
                              {"COMBOBOX", FontsPropPage::kMyChannelsSize, "", 219, 14, 68, 100, kFontsCombo},
                              {"BUTTON", FontsPropPage::kAutoUpdateColour, "", 13, 32, 20, 12, kTab},
                              {"STATIC", -1, "Auto-updating channels", 37, 34, 100, 8, kChild},
                              {"BUTTON", FontsPropPage::kDisabledColour, "", 13, 46, 20, 12, kTab},
                              {"STATIC", -1, "Disabled channels", 37, 48, 100, 8, kChild},
                              {"BUTTON", FontsPropPage::kErrorColour, "", 13, 60, 20, 12, kTab},
                              {"STATIC", -1, "Channels with update errors", 37, 62, 100, 8, kChild},
                              {"BUTTON", FontsPropPage::kFolderColour, "", 150, 32, 20, 12, kTab},
                              {"STATIC", -1, "Folders", 174, 34, 100, 8, kChild},
                              {"BUTTON", FontsPropPage::kMyChannelsBackground, "", 150, 46, 20, 12, kTab},
                              {"STATIC", -1, "Background", 174, 48, 100, 8, kChild},
                              {"BUTTON", FontsPropPage::kMyChannelsBold, "Use bold fonts", 150, 62, 100, 10, kCheck},
                              {"BUTTON", -1, "", 7, 98, 286, 76, kFontsGroup},
                              {"STATIC", FontsPropPage::kItemPaneLabel, "&Item panes:", 13, 110, 60, 8, kChild},
                              {"COMBOBOX", FontsPropPage::kItemPaneFont, "", 75, 108, 140, 100, kFontsCombo},
                              {"COMBOBOX", FontsPropPage::kItemPaneSize, "", 219, 108, 68, 100, kFontsCombo},
                              {"BUTTON", FontsPropPage::kUnreadColour, "", 13, 126, 20, 12, kTab},
                              {"STATIC", -1, "Unread items", 37, 128, 100, 8, kChild},
                              {"BUTTON", FontsPropPage::kReadColour, "", 13, 140, 20, 12, kTab},
                              {"STATIC", -1, "Read items", 37, 142, 60, 8, kChild},
                              {"BUTTON", FontsPropPage::kItalicize, "Italicize", 100, 141, 46, 10, kCheck},
                              {"BUTTON", FontsPropPage::kItemPaneBackground, "", 150, 126, 20, 12, kTab},
                              {"STATIC", -1, "Background", 174, 128, 100, 8, kChild},
                              {"BUTTON", FontsPropPage::kItemPaneBold, "Use bold fonts", 150, 142, 100, 10, kCheck},
                              {"BUTTON", FontsPropPage::kMySearches, "My &Searches", 7, 180, 68, 14, kTab},
                              {"BUTTON", FontsPropPage::kPlugins, "&Plugins", 79, 180, 68, 14, kTab},
                              {"BUTTON", FontsPropPage::kWorkpads, "&Workpads", 151, 180, 68, 14, kTab},
                              {"BUTTON", FontsPropPage::kCaptionBar, "Caption &Bar", 223, 180, 70, 14, kTab},
                              {"BUTTON", FontsPropPage::kDownloadedFiles, "&Downloaded files", 7, 198, 68, 14, kTab},
                              {"BUTTON", FontsPropPage::kResetAll, "&Reset all", 223, 198, 70, 14, kTab},
                          }}};

// The order is shared with kDefaultMyChannels and with the array built in OnInitDialog: setPanes
// pairs them by index, so a change in one needs the same change in the others.
constexpr int32_t kMyChannelsColours[5] = {FontsPropPage::kAutoUpdateColour, FontsPropPage::kDisabledColour,
                                           FontsPropPage::kErrorColour, FontsPropPage::kFolderColour,
                                           FontsPropPage::kMyChannelsBackground};
// Tied by index to kDefaultItemPane and the itemPane array in the same way.
constexpr int32_t kItemPaneColours[3] = {FontsPropPage::kUnreadColour, FontsPropPage::kReadColour,
                                         FontsPropPage::kItemPaneBackground};
// Red is in the low byte: 0x0000E0 is red 224, and 0xF5FFFF is a pale yellow with red and green
// 255 and blue 245.
constexpr uint32_t kDefaultMyChannels[5] = {0x800000, 0x808080, 0x0000E0, 0, 0xF5FFFF};
constexpr uint32_t kDefaultItemPane[3] = {0x800000, 0x808080, 0xF5FFFF};

// Keeps the three colour bytes and drops the top one. A stored -1, for example, becomes 0xFFFFFF,
// which is white.
uint32_t colour(int32_t stored) { return static_cast<uint32_t>(stored) & 0xFFFFFF; }

}  // namespace

// Takes red from the lowest byte, then green, then blue. 0x800000 therefore gives (0, 0, 128), a
// dark blue and not a dark red.
QColor CFontsPropPage::fromColorRef(uint32_t c) {
    return QColor(static_cast<int>(c & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>((c >> 16) & 0xFF));
}

// The inverse of fromColorRef. Alpha is not carried over and the top byte is zero, so the result
// fits in 24 bits.
uint32_t CFontsPropPage::toColorRef(const QColor& c) {
    return static_cast<uint32_t>(c.red()) | (static_cast<uint32_t>(c.green()) << 8) |
           (static_cast<uint32_t>(c.blue()) << 16);
}

// These are the values resetAll puts in the records. DownloadedFiles has no case of its own and
// takes the default branch. The caption bar's 0xFAE6E6 reads as red 230, green 230, blue 250.
CFontsPropPage::Record CFontsPropPage::defaultRecord(Element element) {
    switch (element) {
        case MySearches:
        case Plugins:
            return {"Tahoma", 10, 0x800000, 0xF5FFFF};
        case CaptionBar:
            return {"Tahoma", 12, 0, 0xFAE6E6};
        case Workpads:
            return {"Tahoma", 8, 0, 0xFFFFFF};
        default:
            return {"Tahoma", 8, 0, 0xF5FFFF};
    }
}

int32_t CFontsPropPage::elementButton(Element element) {
    // Indexed by Element, so the order here must follow the enumeration. A new element needs its
    // button added at the matching place, or the lookup opens the panel for the wrong record.
    static constexpr int32_t kButtons[ElementCount] = {kMySearches, kPlugins, kCaptionBar, kWorkpads, kDownloadedFiles};
    return kButtons[element];
}

CFontsPropPage::CFontsPropPage(options::GlobalOptions& options) : CAppPropertyPage(kTemplateId), options_(options) {}

// Gives null for a control that is missing or has not yet been replaced by a colour picker;
// callers test for that.
CAppColorPicker* CFontsPropPage::picker(int32_t id) const { return qobject_cast<CAppColorPicker*>(GetDlgItem(id)); }

bool CFontsPropPage::OnInitDialog() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    options::GlobalOptions::DisplayOptions& d = options_.display();
    // These five elements have no controls of their own on the page. The records are their working
    // copy, changed by onMenuButtonClicked and resetAll and written out by savePage.
    records[MySearches] = {d.getControlCenterMySearchesFontName(), d.getControlCenterMySearchesFontSize(),
                           colour(d.getControlCenterMySearchesFgdCol()), colour(d.getControlCenterMySearchesBgdCol())};
    records[Plugins] = {d.getControlCenterAppPluginsFontName(), d.getControlCenterAppPluginsFontSize(),
                        colour(d.getControlCenterAppPluginsFgdCol()), colour(d.getControlCenterAppPluginsBgdCol())};
    records[CaptionBar] = {d.getCaptionBarFontName(), d.getCaptionBarFontSize(), colour(d.getCaptionBarFgdCol()),
                           colour(d.getCaptionBarBgdCol())};
    records[Workpads] = {d.getWorkpadFontName(), d.getWorkpadFontSize(), colour(d.getWorkpadFgdCol()),
                         colour(d.getWorkpadBgdCol())};
    records[DownloadedFiles] = {d.getDownloadedFilesFontName(), d.getDownloadedFilesFontSize(),
                                colour(d.getDownloadedFilesFgdCol()), colour(d.getDownloadedFilesBgdCol())};
    // Set before the base class initialises the dialog, because this method does not call
    // UpdateData(false) itself afterwards.
    italicize_ = d.getItalicizeViewedFeedItems();
    itemPaneBold_ = d.getEnableItemViewBoldFonts();
    myChannelsBold_ = d.getEnableMyChannelsBoldFonts();

    // The result is kept rather than returned at once, so that the rest of the set-up runs and the
    // wait cursor is taken off again before leaving.
    const bool result = CAppPropertyPage::OnInitDialog();
    for (int32_t id : {kMyChannelsLabel, kItemPaneLabel})
        if (QWidget* label = GetDlgItem(id)) label->setFont(*getBoldFont());
    // The first font combo stands for the whole set of replaced controls: once it exists, a
    // repeated initialisation leaves them alone.
    if (!myChannelsFont_) {
        myChannelsFont_ = replaceControl(GetDlgItem(kMyChannelsFont), new CAppFontComboBox(this));
        itemPaneFont_ = replaceControl(GetDlgItem(kItemPaneFont), new CAppFontComboBox(this));
        for (int32_t id : kMyChannelsColours) replaceControl(GetDlgItem(id), new CAppColorPicker(this));
        for (int32_t id : kItemPaneColours) replaceControl(GetDlgItem(id), new CAppColorPicker(this));
    }
    // Must list the colours in the order of kMyChannelsColours, since setPanes matches them by
    // position.
    const uint32_t myChannels[5] = {
        colour(d.getControlCenterAutoUpdateChannelFgdCol()), colour(d.getControlCenterNonAutoUpdateChannelFgdCol()),
        colour(d.getControlCenterErrorModeChannelFgdCol()), colour(d.getControlCenterMyChannelsFolderNamesFgdCol()),
        colour(d.getControlCenterMyChannelsBgdCol())};
    const uint32_t itemPane[3] = {colour(d.getChannelItemViewNewFeedItemFgdCol()),
                                  colour(d.getChannelItemViewViewedFeedItemFgdCol()),
                                  colour(d.getChannelItemViewBgdCol())};
    // Has to come after the replacement above, because it fills the new font combos and looks for
    // colour pickers under the ids.
    setPanes(d.getControlCenterMyChannelsFontName(), d.getControlCenterMyChannelsFontSize(), myChannels,
             d.getChannelItemViewFontName(), d.getChannelItemViewFontSize(), itemPane);
    for (int32_t id : {kMySearches, kPlugins, kDownloadedFiles, kWorkpads, kCaptionBar, kResetAll})
        if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id)))
            QObject::connect(b, &QAbstractButton::clicked, this, [this, id] {
                // Resetting asks for confirmation first, as it overwrites the page's fonts and
                // colours in one step. The other buttons open the panel of their element.
                if (id == kResetAll) {
                    if (uiLib::appMessageBox(uiLib::internal::istring(20191),
                                             uiLib::MB_OKCANCEL | uiLib::MB_ICONQUESTION) == uiLib::IDOK)
                        resetAll();
                } else {
                    onMenuButtonClicked(id);
                }
            });
    QApplication::restoreOverrideCursor();
    return result;
}

// Used both for loading and for resetting, so the two cannot drift apart. It touches the widgets
// and not the options. Taking the arrays by reference fixes their lengths at 5 and 3, which the
// loops rely on.
void CFontsPropPage::setPanes(const std::string& myChannelsFace, int32_t myChannelsSize,
                              const uint32_t (&myChannels)[5], const std::string& itemPaneFace, int32_t itemPaneSize,
                              const uint32_t (&itemPane)[3]) {
    initFontComboBox(myChannelsFace, myChannelsFont_, qobject_cast<QComboBox*>(GetDlgItem(kMyChannelsSize)),
                     myChannelsSize);
    initFontComboBox(itemPaneFace, itemPaneFont_, qobject_cast<QComboBox*>(GetDlgItem(kItemPaneSize)), itemPaneSize);
    for (size_t i = 0; i < 5; ++i)
        if (CAppColorPicker* p = picker(kMyChannelsColours[i])) p->setColor(fromColorRef(myChannels[i]));
    for (size_t i = 0; i < 3; ++i)
        if (CAppColorPicker* p = picker(kItemPaneColours[i])) p->setColor(fromColorRef(itemPane[i]));
}

void CFontsPropPage::DoDataExchange(CDataExchange& dx) {
    // Fonts and colours do not pass through here: they are read straight from their widgets when
    // the page is saved.
    DDX_Check(dx, kItalicize, italicize_);
    DDX_Check(dx, kItemPaneBold, itemPaneBold_);
    DDX_Check(dx, kMyChannelsBold, myChannelsBold_);
}

// Reads the check boxes into their members, then validates My Channels before the item pane and
// stops at the first failure. The size outputs may be null. On a false return the first pair may
// already be filled, so callers should ignore the outputs.
bool CFontsPropPage::validateFonts(std::string* myChannelsFace, int32_t* myChannelsSize, std::string* itemPaneFace,
                                   int32_t* itemPaneSize) {
    if (!UpdateData(true)) return false;
    // One variable serves both calls, so the first size has to be copied out before the second
    // call overwrites it.
    int size = 0;
    if (!myChannelsFont_ || !validateFontSelection(myChannelsFont_, myChannelsFace, &size)) return false;
    if (myChannelsSize) *myChannelsSize = size;
    if (!itemPaneFont_ || !validateFontSelection(itemPaneFont_, itemPaneFace, &size)) return false;
    if (itemPaneSize) *itemPaneSize = size;
    return true;
}

bool CFontsPropPage::savePage() {
    std::string myChannelsFace, itemPaneFace;
    int32_t myChannelsSize = 10, itemPaneSize = 10;
    // Receives the fonts in locals, so a rejected font returns before an option has been changed.
    if (!validateFonts(&myChannelsFace, &myChannelsSize, &itemPaneFace, &itemPaneSize)) return false;
    // The bold switch is compared with the stored value below, which must happen before the setter
    // further down overwrites it; afterwards the two would be equal and the sheet would not hear
    // of the change.
    options::GlobalOptions::DisplayOptions& d = options_.display();
    // Bold names in My Channels change the tree's layout: it is rebuilt.
    if ((myChannelsBold_ != 0) != d.getEnableMyChannelsBoldFonts())
        if (auto* sheet = dynamic_cast<COptionsPropSheet*>(this->sheet())) sheet->setDisplayChanged();
    // Reads a picker's current colour in the stored form. A picker that is not there yields 0,
    // which is black.
    auto ref = [this](int32_t id) {
        CAppColorPicker* p = picker(id);
        return static_cast<int32_t>(p ? toColorRef(p->color()) : 0);
    };
    d.setControlCenterMyChannelsFontName(myChannelsFace);
    d.setControlCenterMyChannelsFontSize(myChannelsSize);
    d.setControlCenterAutoUpdateChannelFgdCol(ref(kAutoUpdateColour));
    d.setControlCenterNonAutoUpdateChannelFgdCol(ref(kDisabledColour));
    d.setControlCenterErrorModeChannelFgdCol(ref(kErrorColour));
    d.setControlCenterMyChannelsFolderNamesFgdCol(ref(kFolderColour));
    d.setControlCenterMyChannelsBgdCol(ref(kMyChannelsBackground));
    d.setEnableMyChannelsBoldFonts(myChannelsBold_ != 0);
    d.setChannelItemViewFontName(itemPaneFace);
    d.setChannelItemViewFontSize(itemPaneSize);
    d.setChannelItemViewNewFeedItemFgdCol(ref(kUnreadColour));
    d.setChannelItemViewViewedFeedItemFgdCol(ref(kReadColour));
    d.setChannelItemViewBgdCol(ref(kItemPaneBackground));
    d.setEnableItemViewBoldFonts(itemPaneBold_ != 0);
    d.setItalicizeViewedFeedItems(italicize_ != 0);
    // The option setters take signed integers. The colours put in the records by this class use 24
    // bits, so the cast keeps their value.
    auto c = [](uint32_t v) { return static_cast<int32_t>(v); };
    // From here on the values come from the records and not from controls, so they include what
    // the popup panels confirmed and what resetAll put in.
    const Record& s = records[MySearches];
    d.setControlCenterMySearchesFontName(s.face);
    d.setControlCenterMySearchesFontSize(s.size);
    d.setControlCenterMySearchesFgdCol(c(s.foreground));
    d.setControlCenterMySearchesBgdCol(c(s.background));
    const Record& p = records[Plugins];
    d.setControlCenterAppPluginsFontName(p.face);
    d.setControlCenterAppPluginsFontSize(p.size);
    d.setControlCenterAppPluginsFgdCol(c(p.foreground));
    d.setControlCenterAppPluginsBgdCol(c(p.background));
    const Record& b = records[CaptionBar];
    d.setCaptionBarFontName(b.face);
    d.setCaptionBarFontSize(b.size);
    d.setCaptionBarFgdCol(c(b.foreground));
    d.setCaptionBarBgdCol(c(b.background));
    const Record& w = records[Workpads];
    d.setWorkpadFontName(w.face);
    d.setWorkpadFontSize(w.size);
    d.setWorkpadFgdCol(c(w.foreground));
    d.setWorkpadBgdCol(c(w.background));
    const Record& f = records[DownloadedFiles];
    d.setDownloadedFilesFontName(f.face);
    d.setDownloadedFilesFontSize(f.size);
    d.setDownloadedFilesFgdCol(c(f.foreground));
    d.setDownloadedFilesBgdCol(c(f.background));
    return true;
}

void CFontsPropPage::onMenuButtonClicked(int32_t id) {
    // Searches for the element whose button has this id. The return at the end of the body stops
    // after the first match, so the beep is reached just for an id that belongs to no element.
    for (int e = 0; e < ElementCount; ++e) {
        if (elementButton(static_cast<Element>(e)) != id) continue;
        Record& record = records[e];
        // Styles that paint their own caption bar leave it its colours.
        const int32_t style = options_.basic().getVisualStyle();
        // False for the caption bar under styles 1 and 2, true for the other four elements under
        // whatever style. The font can be edited in both cases.
        const bool colours = e != CaptionBar || !(style == 1 || style == 2);
        CGenericDisplayOptionsMiniDlg dialog(record.face, record.size, colours, fromColorRef(record.foreground),
                                             fromColorRef(record.background), this);
        // The record changes on OK alone; dismissing the panel keeps the old values. The options
        // themselves wait for savePage.
        if (dialog.popupBelow(GetDlgItem(id), 0) == uiLib::IDOK) {
            record.face = dialog.faceName;
            record.size = dialog.pointSize;
            record.foreground = toColorRef(dialog.foreground);
            record.background = toColorRef(dialog.background);
        }
        return;
    }
    QApplication::beep();
}

// Resets the page and not the options, so the defaults take effect when the page is saved.
void CFontsPropPage::resetAll() {
    for (int e = 0; e < ElementCount; ++e) records[e] = defaultRecord(static_cast<Element>(e));
    // Both panes go back to Tahoma 10, whereas the records reset above have sizes of their own,
    // such as 12 for the caption bar.
    setPanes("Tahoma", 10, kDefaultMyChannels, "Tahoma", 10, kDefaultItemPane);
    // Without this read, the UpdateData(false) below would put back the bold settings last read
    // into the members and undo clicks made since.
    UpdateData(true);  // keeps the bold switches as they are
    // Set between the two exchanges: earlier, the read would overwrite it with the state of the
    // check box; later, it would not be shown.
    italicize_ = 1;
    UpdateData(false);
}
