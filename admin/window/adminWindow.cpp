#include "admin/window/adminWindow.h"

namespace admin {

WindowRunner windowRunner(int&, char**) { return WindowRunner(); }

}  // namespace admin
