#include "context_menu.hpp"

bool keeps_menu_action(int stock_action) {
  // An allow-list: a toolkit release that adds actions (another "Download ..." among them)
  // must not widen the menu.
  return stock_action == kMenuActionCopy || stock_action == kMenuActionSelectAll;
}
