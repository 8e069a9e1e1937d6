#pragma once
// Message groups of the global options.

class MessageGroup;

namespace options::internal {

// The hidden files of the Downloaded Files pane as they are loaded and
// saved.
extern MessageGroup hiddenDownloadedFilesGroup;

}  // namespace options::internal
