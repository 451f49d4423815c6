#include "media_permission.hpp"

bool grants_permission(const PermissionAsk& ask) {
  return ask.for_capture && ask.recording_wanted && ask.audio && !ask.video && !ask.display;
}
