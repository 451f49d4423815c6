#include "context_menu.hpp"

bool keeps_menu_action(int stock_action) {
  // An allow-list: a toolkit release that adds actions (another "Download ..." among them)
  // must not widen the menu.
  switch (stock_action) {
    case kMenuActionCopy:
    case kMenuActionCut:
    case kMenuActionPaste:
    case kMenuActionSelectAll: return true;
    default: return false;
  }
}
