// What the page may capture. A pure rule: the GTK side only says what was asked.
#pragma once

// One request of the web engine's for a permission: whether it is for the page's capture of
// devices (getUserMedia) and then which (a microphone, a camera, the screen), and whether the
// page has said that a spoken question is being recorded just now ("recording=1").
struct PermissionAsk {
  bool for_capture = false;
  bool audio = false;
  bool video = false;
  bool display = false;
  bool recording_wanted = false;
};

// The microphone alone, and only while a recording is wanted; a camera or the screen never,
// not even along with the microphone, and no other permission (places, notifications, the
// devices' names, the clipboard) at all.
bool grants_permission(const PermissionAsk& ask);
