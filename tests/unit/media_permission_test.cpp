#include "media_permission.hpp"

#include <gtest/gtest.h>

namespace {

TEST(MediaPermission, OnlyTheMicrophoneWhileARecordingIsWanted) {
  struct Row {
    const char* what;
    PermissionAsk ask;
    bool granted;
  };
  const Row rows[] = {
      {"microphone while recording", {.for_capture = true, .audio = true, .recording_wanted = true}, true},
      {"microphone before the page asked", {.for_capture = true, .audio = true}, false},
      {"camera while recording", {.for_capture = true, .video = true, .recording_wanted = true}, false},
      {"microphone and camera", {.for_capture = true, .audio = true, .video = true, .recording_wanted = true}, false},
      {"screen with its sound", {.for_capture = true, .audio = true, .display = true, .recording_wanted = true}, false},
      {"nothing named", {.for_capture = true, .recording_wanted = true}, false},
      // Another kind of request that happens to say audio (the devices' names, say).
      {"not a capture", {.audio = true, .recording_wanted = true}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(grants_permission(r.ask), r.granted);
  }
}

}  // namespace
