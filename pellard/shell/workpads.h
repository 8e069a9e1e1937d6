#pragma once
// What the windows outside the workpads' own pane ask of the workpads: an
// item put on a workpad, and every workpad bar brought up to date. The
// workpad bars carry them out.

#include <string>

namespace archive2 {
class WorkpadItem;
}

namespace workpads {

// Adds the item to the workpad of that id or, failing that, name (empty:
// the first workpad), opening its bar; false (with the beep) when there is
// no such workpad or bar.
bool addToNamedWorkpad(const std::string& workpad, const archive2::WorkpadItem& item);
// Captions and items afresh; the bars of workpads that have gone hide.
void reloadAllWorkpadBars();
// After the workpads were replaced as a whole (a sync load): a bar for each
// workpad that came, then every bar afresh.
void rebuildWorkpadBars();

}  // namespace workpads
