#pragma once
// The options the search dialogs read and store (the saved queries): the
// main frame's that runs the searches, else the process's. The search
// windows keep it.

namespace options {
class GlobalOptions;
}

options::GlobalOptions& searchDialogOptions();
