// The desktop's light or dark preference, handed to the web view (GTK 3, GIO).
#pragma once

// Makes GTK's gtk-application-prefer-dark-theme, from which the web view answers the page's
// prefers-color-scheme, follow the desktop (desktop_color_scheme): at once from GTK's own
// settings, then from the settings portal on the session bus once it answers, and again on
// every change the portal announces: at most one a frame, the latest of a burst. Never waits
// and never reports: the bus and the portal are asked asynchronously, and without a bus,
// without a portal or without an answer within a moment, GTK's own settings stay in charge.
// Call once, after GTK is up.
void follow_desktop_style();
