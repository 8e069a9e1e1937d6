#pragma once
// What a plug-in's details show, wherever they are shown (the application
// plug-in's sheet and a plug-in channel's details dialog): the name,
// author, e-mail link, notes and "More info" controls, laid out the same
// way, and their filling from the plug-in's own description.

#include "uiLib/dialogTemplate.h"

#include <QFont>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

namespace sheets {

struct PluginDetailsIds {
    static constexpr int32_t kName = 1088, kAuthor = 1089, kEmail = 1090, kNotes = 1091, kMoreInfo = 1199;
};

// The controls from the top of the page down to "More info", which sits
// under notes of the given height (dialog units).
std::vector<uiLib::ControlTemplate> pluginDetailsControls(int16_t notesHeight);

struct PluginDescription {
    std::string name, author, email, notes, helpFile;
};
// Shows the description in the host's controls: bold labels, the e-mail
// address as a link, the notes with the line ends the box shows, and no
// "More info" without a help file.
void showPluginDetails(QWidget* host, QFont* bold, const PluginDescription& description);

}  // namespace sheets
