#pragma once
// Where the channel source sub-dialogs and the new channel wizard reach
// windows that other parts of the program supply: the feed processing
// panel (SOAP request file and style sheets), the editor of a feed's HTTP
// authentication, and the feed auto-discovery of a web page. The program
// installs them when it starts; a button whose window is not installed is
// shown disabled.

#include "tools/path.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace net {
class HttpAuth;
}

namespace uiLib {
class SubDialog;
}
// Sends the clicks of the sub-dialog's buttons with these ids to its
// OnCmdMsg (its controls are the host's children, built after the host's
// own buttons were connected).
void connectSubDialogButtons(uiLib::SubDialog& subDialog, std::initializer_list<int32_t> ids);

// Edits the SOAP request file (offered only when offerSoap) and the style
// sheets in a panel popped up below the button, placed by the mode and
// offsets; true after OK with the new values.
using FeedProcessingEditor =
    std::function<bool(QWidget* button, int placement, int dx, bool offerSoap, tools::FilePath& soapRequestFile,
                       std::vector<tools::FilePath>& xsltFiles)>;
void setFeedProcessingEditor(FeedProcessingEditor editor);
const FeedProcessingEditor& feedProcessingEditor();

// Edits the details in place (null: none); true after OK.
using HttpAuthEditor = std::function<bool(QWidget* button, std::unique_ptr<net::HttpAuth>& details)>;
void setHttpAuthEditor(HttpAuthEditor editor);
// The installed editor, else the built-in one (user name and password).
HttpAuthEditor httpAuthEditor();

// A feed found on a web page: its URL and title.
struct DiscoveredFeed {
    std::string url;
    std::string title;
};
using DiscoveredFeedList = std::vector<DiscoveredFeed>;
// Loads the page behind the URL and collects the feeds it links, sure
// ones and possible ones; throws when the page cannot be looked at.
using FeedAutoDiscovery =
    std::function<void(const std::string& pageUrl, DiscoveredFeedList& definite, DiscoveredFeedList& possible)>;
void setFeedAutoDiscovery(FeedAutoDiscovery discovery);
// Unset: nothing is found.
const FeedAutoDiscovery& feedAutoDiscovery();
