#pragma once
// The archive worker's finished marking requests, turned into the
// MarkFeedItemsAsViewedUiEvent of their channel on the GUI thread: the
// item panes and summary pages show a changed read state only once the
// archive holds it. In the program the main frame does this; the item
// view's tests run without a frame, so this relay stands in for it with a
// message-bus window of its own, which the marking requests are told to
// notify.
//
// install and uninstall on the GUI thread; postCompletion on the worker's.

namespace feedEngine {
class ArchiveDbWorkerThreadRequest;
struct CompletionTarget;
}  // namespace feedEngine

namespace viewedStateRelay {

void install();
void uninstall();
// True when the request is a marking request and was posted.
bool postCompletion(const feedEngine::CompletionTarget& target,
                    const feedEngine::ArchiveDbWorkerThreadRequest& request);
// Installs postCompletion as the worker's poster (a program without the
// main frame, and the tests).
void installAsPoster();

}  // namespace viewedStateRelay
