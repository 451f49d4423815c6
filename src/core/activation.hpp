// The desktop's leave to take the keyboard: the activation token that a launcher, a panel or a
// key daemon gives the program it starts (xdg-activation's XDG_ACTIVATION_TOKEN under Wayland,
// the startup notification id DESKTOP_STARTUP_ID on X11). Focus-stealing prevention lets a
// window that presents one have the keyboard.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The longest token taken. The desktops' own are far shorter (a UUID under GNOME and KDE; an X11
// id of the launcher's name, its process, the host's name and a time), and it travels inside a
// ready-socket line.
inline constexpr std::size_t kMaxActivationToken = 200;

// Whether `text` can be a token: 1 to kMaxActivationToken printable ASCII characters, none of
// them a blank (it travels as one word of a line).
bool is_activation_token(std::string_view text);

// The token of XDG_ACTIVATION_TOKEN when that is one, else that of DESKTOP_STARTUP_ID when that
// is one (either may be null, for unset); nullopt when neither holds one, and then the popup
// takes the keyboard as the desktop lets a window without one.
std::optional<std::string> pick_activation_token(const char* activation_token, const char* startup_id);

// This start's token, as pick_activation_token reads the environment; both variables are taken
// out of it either way, so that nothing the program starts later (the browser that opens a
// link) shows up with a token that was this start's.
std::optional<std::string> take_activation_token();
