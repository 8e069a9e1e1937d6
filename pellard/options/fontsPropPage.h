#pragma once
// CFontsPropPage (template 299): fonts and colours of the panes. My
// Channels and the item panes are edited on the page; My Searches, the
// plug-ins, the caption bar, the workpads and the downloaded files each
// through a small font-and-colour panel. Edits a copy until the sheet's OK.

#include "options/globalOptions.h"
#include "pellard/dialogs/appPropertyPage.h"

#include <QColor>

#include <cstdint>
#include <string>

class CAppColorPicker;
class CAppFontComboBox;
class QComboBox;

class CFontsPropPage : public CAppPropertyPage {
public:
    static constexpr int32_t kTemplateId = 299;
    static constexpr int32_t kMyChannelsLabel = 1616, kMyChannelsFont = 1093, kMyChannelsSize = 1096,
                             kAutoUpdateColour = 1094, kDisabledColour = 1097, kErrorColour = 1108,
                             kFolderColour = 1098, kMyChannelsBackground = 1095, kMyChannelsBold = 1193,
                             kItemPaneLabel = 1617, kItemPaneFont = 1102, kItemPaneSize = 1103, kUnreadColour = 1104,
                             kReadColour = 1105, kItalicize = 1112, kItemPaneBold = 1194, kItemPaneBackground = 1106,
                             kMySearches = 1128, kPlugins = 1129, kDownloadedFiles = 1130, kWorkpads = 1126,
                             kCaptionBar = 1127, kResetAll = 1107;

    // A pane's font and colours (0x00BBGGRR).
    struct Record {
        std::string face;
        int32_t size = 10;
        uint32_t foreground = 0;
        uint32_t background = 0;
        bool operator==(const Record&) const = default;
    };
    enum Element { MySearches = 0, Plugins, CaptionBar, Workpads, DownloadedFiles, ElementCount };

    explicit CFontsPropPage(options::GlobalOptions& options);

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    bool OnSetActive() override { return defaultOnSetActive(); }
    bool OnKillActive() override { return validatePage(); }
    bool validatePage() override { return validateFonts(nullptr, nullptr, nullptr, nullptr); }
    bool savePage() override;
    virtual bool validateFonts(std::string* myChannelsFace, int32_t* myChannelsSize, std::string* itemPaneFace,
                               int32_t* itemPaneSize);
    void onMenuButtonClicked(int32_t id);
    // After the question: both panes and the five records to the
    // defaults, italics on; the bold switches stay.
    void resetAll();

    static QColor fromColorRef(uint32_t colour);
    static uint32_t toColorRef(const QColor& colour);
    static Record defaultRecord(Element element);
    static int32_t elementButton(Element element);

    Record records[ElementCount];

private:
    void setPanes(const std::string& myChannelsFace, int32_t myChannelsSize, const uint32_t (&myChannels)[5],
                  const std::string& itemPaneFace, int32_t itemPaneSize, const uint32_t (&itemPane)[3]);
    CAppColorPicker* picker(int32_t id) const;
    options::GlobalOptions& options_;
    CAppFontComboBox* myChannelsFont_ = nullptr;
    CAppFontComboBox* itemPaneFont_ = nullptr;
    int italicize_ = 1, itemPaneBold_ = 1, myChannelsBold_ = 1;
};
