#include "context_menu.hpp"

#include <gtest/gtest.h>

namespace {

TEST(ContextMenu, KeepsOnlyCopySelectAllAndEditing) {
  // The ids of WebKitGTK 4.1's WebKitContextMenuAction, by their names there.
  struct Row {
    const char* action;
    int id;
    bool kept;
  };
  const Row rows[] = {
      {"COPY", 14, true},
      {"SELECT_ALL", 18, true},
      {"NO_ACTION (separator)", 0, false},
      {"OPEN_LINK", 1, false},
      {"OPEN_LINK_IN_NEW_WINDOW", 2, false},
      {"DOWNLOAD_LINK_TO_DISK", 3, false},
      {"COPY_LINK_TO_CLIPBOARD", 4, false},
      {"OPEN_IMAGE_IN_NEW_WINDOW", 5, false},
      {"DOWNLOAD_IMAGE_TO_DISK", 6, false},
      {"GO_BACK", 10, false},
      {"RELOAD", 13, false},
      {"CUT", 15, true},
      {"PASTE", 16, true},
      {"INPUT_METHODS (submenu)", 19, false},
      {"INSPECT_ELEMENT", 31, false},
      {"DOWNLOAD_VIDEO_TO_DISK", 42, false},
      {"DOWNLOAD_AUDIO_TO_DISK", 43, false},
      {"INSERT_EMOJI", 44, false},
      {"PASTE_AS_PLAIN_TEXT", 45, false},
      {"an action of a later release", 46, false},
      {"CUSTOM", 10000, false},
      {"negative", -1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.action);
    EXPECT_EQ(keeps_menu_action(r.id), r.kept);
  }
}

}  // namespace
