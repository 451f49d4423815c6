// The page's messages to the engine ("store=", "storeText=", "resize=", "popout=", "copy=", "keepReady=",
// "keepKey=", "forgetKey=", "card=", "pasteFiles=", "recording=", "offerSelection="): reading them and
// carrying them out. Pure rules: the GTK side only hands texts in and applies the results.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "cipher.hpp"
#include "kept_key.hpp"
#include "storage.hpp"

// "store=" (the state's bytes as a byte list) and "storeText=" (its text itself) both give one.
struct StoreMessage {
  Bytes bytes;
  bool operator==(const StoreMessage&) const = default;
};
// nullopt keeps that dimension (the field was exactly "0").
struct ResizeMessage {
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool operator==(const ResizeMessage&) const = default;
};
struct PopoutMessage {
  bool operator==(const PopoutMessage&) const = default;
};
// Text for the desktop clipboard: everything after the first "=", further "=" included (code
// is full of them).
struct CopyMessage {
  std::string text;
  bool operator==(const CopyMessage&) const = default;
};
// Whether the copy stays in memory with its popup hidden when the popup closes: "1" or "0".
struct KeepReadyMessage {
  bool on;
  bool operator==(const KeepReadyMessage&) const = default;
};
// Whether the engine reads the primary selection for the page when the popup opens: "1" or "0".
struct OfferSelectionMessage {
  bool on;
  bool operator==(const OfferSelectionMessage&) const = default;
};
// The key to keep in the desktop's keyring: everything after the first "=" (a key may hold
// one), not empty, valid UTF-8, at most kMaxKeptKey bytes.
struct KeepKeyMessage {
  std::string key;
  bool operator==(const KeepKeyMessage&) const = default;
};
// The keyring's copy of the key is to go: the setting is off, or the key field was emptied.
// The payload is not looked at.
struct ForgetKeyMessage {
  bool operator==(const ForgetKeyMessage&) const = default;
};
// How far down from the window's top the page's card reaches (logical pixels): only there does
// the window take the pointer, and below it clicks reach what is behind the window. nullopt
// (the field was exactly "0") gives the whole window back (a popped-out window is all card).
struct CardMessage {
  std::optional<std::uint32_t> height;
  bool operator==(const CardMessage&) const = default;
};
// The person pasted files (the clipboard holds their addresses): the engine reads them and
// hands them to the page under `request`, the page's number for this paste (digits only).
struct PasteFilesMessage {
  std::uint32_t request;
  bool operator==(const PasteFilesMessage&) const = default;
};
// Whether the page is recording a spoken question just now ("1", while its microphone button
// or key is held) or not ("0"): only then may it have the microphone.
struct RecordingMessage {
  bool wanted;
  bool operator==(const RecordingMessage&) const = default;
};
using PageMessage =
    std::variant<StoreMessage, ResizeMessage, PopoutMessage, CopyMessage, KeepReadyMessage, KeepKeyMessage,
                 ForgetKeyMessage, CardMessage, PasteFilesMessage, RecordingMessage, OfferSelectionMessage>;

// The longest key kept in the keyring (the service's keys are 39 characters).
inline constexpr std::size_t kMaxKeptKey = 4096;

// The largest "copy=" message taken, name included; a larger one is ignored whole.
inline constexpr std::size_t kMaxCopyMessage = 10 * 1024 * 1024;

// nullopt for an unknown name and for any malformed message (no "=", an empty or bad byte
// list, a "storeText=" that is empty or not valid UTF-8 (its text is all after the first "="), a size field that is no number, fewer than two size fields, a "copy=" larger than
// kMaxCopyMessage or not valid UTF-8, a "keepReady=", "recording=" or "offerSelection=" other
// than "1" or "0", a "keepKey=" that is empty, longer than kMaxKeptKey or not valid UTF-8, a
// "card=" whose field is no size, a "pasteFiles=" whose field is not a number of at most nine digits): such a message is ignored as a whole, so a bad
// "store" never writes part of a state and a bad "copy" never puts part of a text anywhere.
std::optional<PageMessage> parse_page_message(std::string_view text);

struct WindowSize {
  std::uint32_t width;
  std::uint32_t height;
  bool operator==(const WindowSize&) const = default;
};

// What the page is told about its saves, as the page's engineSaveNotice(kind, reason) takes
// it: kind "failed" (reason: the system's text), "keptOut" (the file could be neither read
// nor set aside; reason: the system's text, first letter in lower case), "tooLarge" (the state
// would be larger than the next start reads), or "saved" after a failure.
struct SaveNotice {
  std::string kind;
  std::string reason;
  bool operator==(const SaveNotice&) const = default;
};

// The few things a page message can do to the popup window and the desktop, so tests need no
// window.
struct PopupWindowOps {
  std::function<WindowSize()> inner_size;
  std::function<void(WindowSize)> request_inner_size;
  std::function<void()> turn_decorations_on;
  // Owns the desktop clipboard with `text` and hands it on to the clipboard manager.
  std::function<void(const std::string&)> put_on_clipboard;
  // Tells the page how saving goes (SaveNotice); may be empty, then the page is not told.
  std::function<void(const SaveNotice&)> tell_page = {};
  // Keeps the copy ready (or not) when its popup closes; may be empty where nothing waits.
  std::function<void(bool)> keep_ready = {};
  // Puts the key into the desktop's keyring, or deletes the keyring's copy; each tells the page
  // how it went once the keyring has answered. May be empty: then the keyring is left alone.
  std::function<void(const std::string&)> keep_key = {};
  std::function<void()> forget_key = {};
  // Takes the pointer only in the top `height` logical pixels of the window (nullopt: all of
  // it); may be empty, then the whole window takes it.
  std::function<void(std::optional<std::uint32_t>)> take_input_above = {};
  // Reads the files whose addresses are on the clipboard now and hands them to the page under
  // the request's number; may be empty, then a paste of files is not answered.
  std::function<void(std::uint32_t)> read_pasted_files = {};
  // Lets the page have the microphone (true) or no longer (false); may be empty, then it never
  // has it.
  std::function<void(bool)> want_recording = {};
  // Reads the primary selection for the page at each open (or not); may be empty.
  std::function<void(bool)> offer_selection = {};
};

// Says a failing save once until a save succeeds again, and that success; every other save
// goes unsaid. Each notice of a failure goes to standard error as one line as well.
class SaveReporter {
 public:
  std::optional<SaveNotice> after(const SaveResult& result);
  // Whether the last save failed.
  bool failing() const { return failing_; }

 private:
  bool failing_ = false;
};

// What the page and standard error are told of one save's `result` (to `path`), as `saves`
// decides: the notice goes to window.tell_page when there is one.
void report_save(const SaveResult& result, const std::string& path, const PopupWindowOps& window, SaveReporter& saves);

// Carries out one message: a store is saved (store_state: no other copy's saves taken in) and
// reported (report_save) before this returns; a resize asks for the new size (the current one
// for kept dimensions); popout turns decorations on; copy puts its text on the clipboard;
// keepReady hands its flag to keep_ready, and offerSelection its flag to offer_selection, when
// there is one; keepKey hands its key to keep_key;
// card hands its height to take_input_above, when there is one; pasteFiles hands its request
// to read_pasted_files, when there is one; recording hands its flag to want_recording, when
// there is one;
// forgetKey calls forget_key once the file holds the key again (at once when the last save
// succeeded, else after the next save that does, as `forgetting` keeps it). The program's own
// stores go through a SaveQueue instead (shared_file.hpp).
void dispatch_page_message(const PageMessage& message, const PopupWindowOps& window, const StorageTarget& storage,
                           SaveReporter& saves, KeyForgetting& forgetting);

// The same with a forgetting of its own for this one message: a forget after a failed save is
// dropped.
void dispatch_page_message(const PageMessage& message, const PopupWindowOps& window, const StorageTarget& storage,
                           SaveReporter& saves);
