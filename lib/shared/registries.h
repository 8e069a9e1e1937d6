#pragma once
// Message groups of the shared module that other modules write to.

class MessageGroup;

namespace shared {

// What the program does for the user: updates suspended or resumed,
// downloads and reports run. Written by the channel, download and report
// modules.
extern MessageGroup operationsGroup;

namespace internal {
// The new items of each channel, as updates find them and as they are
// viewed.
extern MessageGroup newFeedItemsGroup;
}  // namespace internal

}  // namespace shared
