// What the view's right-click menu may offer: only what a chat needs. Pure rule; popup.cpp
// applies it to the toolkit's menu.
#pragma once

// Stock context-menu actions by their WebKitGTK 4.1 ids (WebKitContextMenuAction). popup.cpp
// checks at compile time that they are the toolkit's own.
inline constexpr int kMenuActionCopy = 14;
inline constexpr int kMenuActionCut = 15;
inline constexpr int kMenuActionPaste = 16;
inline constexpr int kMenuActionSelectAll = 18;

// Whether an item with this stock action stays in the menu: copy and select all do, and cut and
// paste (offered only in the question field); every other action (anything that loads,
// downloads, opens or inspects, separators, submenus and custom items) is removed. Never fails.
bool keeps_menu_action(int stock_action);
