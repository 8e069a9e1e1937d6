#pragma once
// CSafeFeedContentMiniDlg (dialog 639): the tags and tag attributes the
// HTML stripper lets through beyond its own rules, embedded multimedia,
// SVG and (where offered) the "content removed" icon. They travel as the
// stripper's adjustment command text; forbidding words are kept as they
// were. The caller takes the text and flags back on IDOK.

#include "htmlStripper/tagTraits.h"
#include "pellard/dialogs/miniDialog.h"

#include <deque>
#include <string>

class CSortedEditListBox;

class CSafeFeedContentMiniDlg : public CMiniDialog {
public:
    static constexpr int32_t kTemplateId = 639;
    static constexpr int32_t kHeading = 1215, kTags = 1713, kAttributes = 1714, kShowIcon = 1791, kMultimedia = 1792,
                             kSvg = 1793;
    // The lists' New and Delete buttons.
    static constexpr int32_t kNewTag = 1794, kDeleteTag = 1795, kNewAttribute = 1796, kDeleteAttribute = 1797;

    // iconOffered false: no icon check box, the lists reach down to its place.
    CSafeFeedContentMiniDlg(const std::string& commands, bool allowMultimedia, bool allowSvg, bool iconOffered,
                            bool showIcon, QWidget* parent);
    ~CSafeFeedContentMiniDlg() override;

    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange& dx) override;
    void OnOK() override;
    bool OnCommand(int32_t id) override;
    CSortedEditListBox* tagsList() const { return tags_; }
    CSortedEditListBox* attributesList() const { return attributes_; }

    std::string commands;
    bool allowMultimedia, allowSvg, iconOffered, showIcon;

private:
    // Texts the sets point into.
    std::deque<std::string> pool_;
    htmlStripper::NameSet allowTags_, forbidTags_;
    htmlStripper::PairSet allowParams_, forbidParams_;
    CSortedEditListBox* tags_ = nullptr;
    CSortedEditListBox* attributes_ = nullptr;
    int multimedia_ = 0, svg_ = 0, icon_ = 0;
};
