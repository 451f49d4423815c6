#include "page_messages.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "page_constants.hpp"
#include "text.hpp"

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> fields;
  for (;;) {
    const std::size_t at = text.find(separator);
    fields.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

#if defined(__SSE2__)
// Bit i set where p[i] equals `c`, over 64 characters.
std::uint64_t positions_of(const char* p, char c) {
  const __m128i wanted = _mm_set1_epi8(c);
  std::uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, wanted)));
    mask |= static_cast<std::uint64_t>(bits) << (16 * i);
  }
  return mask;
}

// Bit i set where p[i] is an ASCII digit, over 64 characters.
std::uint64_t digit_positions(const char* p) {
  std::uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(chunk, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(chunk, _mm_set1_epi8('9' + 1)));
    const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(digit));
    mask |= static_cast<std::uint64_t>(bits) << (16 * i);
  }
  return mask;
}
#endif

// The bulk of a byte list, 64 characters at a time: the fields of one to three digits, each
// ended by a comma, that begin at p. Returns how many characters it took (0 when the first
// field is anything else); the exact rule in parse_store judges whatever it leaves. A state
// of 1 MiB arrives as some 3.7 million characters whose field lengths change from byte to
// byte, which a field-by-field loop pays for in mispredicted branches on every field.
// Needs 64 + 2 readable characters at p (the digit loads of a last one-digit field).
std::size_t take_plain_fields(const char* p, std::uint8_t*& out) {
#if defined(__SSE2__)
  std::uint64_t commas = positions_of(p, ',');
  const std::uint64_t others = ~(commas | digit_positions(p));
  // Only the commas before the first character that is neither.
  if (others != 0) commas &= (others & (0 - others)) - 1;
  std::size_t start = 0;
  while (commas != 0) {
    const auto comma = static_cast<std::size_t>(std::countr_zero(commas));
    const std::size_t length = comma - start;
    const unsigned d0 = static_cast<std::uint8_t>(p[start] - '0');
    const unsigned d1 = static_cast<std::uint8_t>(p[start + 1] - '0');
    const unsigned d2 = static_cast<std::uint8_t>(p[start + 2] - '0');
    const unsigned two = d0 * 10 + d1;
    const unsigned value = length == 1 ? d0 : (length == 2 ? two : two * 10 + d2);
    if (length - 1 > 2 || value > 255) break;
    *out++ = static_cast<std::uint8_t>(value);
    start = comma + 1;
    commas &= commas - 1;
  }
  return start;
#else
  (void)p;
  (void)out;
  return 0;
#endif
}

// One pass over the byte list. The rule for a field: an optional "+", then decimal digits
// (leading zeros allowed), at most 255. Plain fields go through take_plain_fields in bulk;
// every other field, and the last 66 characters, are read here one by one.
std::optional<StoreMessage> parse_store(std::string_view payload) {
  StoreMessage message;
  // Every byte but the last takes at least a digit and a comma: n <= (size + 1) / 2.
  message.bytes.resize(payload.size() / 2 + 1);
  std::uint8_t* out = message.bytes.data();
  const char* p = payload.data();
  const char* const end = p + payload.size();
  for (;;) {
    while (end - p >= 64 + 2) {
      const std::size_t took = take_plain_fields(p, out);
      if (took == 0) break;
      p += took;
    }
    if (p != end && *p == '+') ++p;
    const char* const digits = p;
    unsigned value = 0;
    while (p != end && *p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<unsigned>(*p - '0');
      if (value > 255) return std::nullopt;
      ++p;
    }
    if (p == digits) return std::nullopt;
    *out++ = static_cast<std::uint8_t>(value);
    if (p == end) break;
    if (*p != ',') return std::nullopt;
    ++p;
  }
  message.bytes.resize(static_cast<std::size_t>(out - message.bytes.data()));
  return message;
}

// False when `field` is no size. Leaves `out` empty for "0", which keeps the dimension.
bool parse_dimension(std::string_view field, std::optional<std::uint32_t>& out) {
  out.reset();
  if (field == "0") return true;
  const auto number = parse_decimal_number(field);
  if (!number) return false;
  constexpr double kMax = 4294967295.0;
  const double value = std::isnan(*number) || *number < 0 ? 0.0 : (*number > kMax ? kMax : *number);
  out = static_cast<std::uint32_t>(std::trunc(value));
  return true;
}

std::optional<ResizeMessage> parse_resize(std::string_view payload) {
  const auto fields = split(payload, ',');
  ResizeMessage message;
  if (fields.size() < 2 || !parse_dimension(fields[0], message.width) || !parse_dimension(fields[1], message.height)) {
    return std::nullopt;
  }
  return message;
}

// A paste's number: one to nine digits, so that it fits in 32 bits and needs no range check.
std::optional<std::uint32_t> parse_request(std::string_view field) {
  if (field.empty() || field.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

}  // namespace

std::optional<PageMessage> parse_page_message(std::string_view text) {
  const std::size_t first = text.find('=');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, first);
  if (name == kStoreTextMessageName) {
    // The state's text as it stands: a quarter of the byte list's length, and nothing to
    // decode on either side. The next start reads back only valid UTF-8.
    const std::string_view stored = text.substr(first + 1);
    if (stored.empty() || !is_valid_utf8(stored)) return std::nullopt;
    return PageMessage{StoreMessage{Bytes(stored.begin(), stored.end())}};
  }
  if (name == kCopyMessageName) {
    const std::string_view copied = text.substr(first + 1);
    if (text.size() > kMaxCopyMessage || !is_valid_utf8(copied)) return std::nullopt;
    return PageMessage{CopyMessage{std::string(copied)}};
  }
  std::string_view payload = text.substr(first + 1);
  payload = payload.substr(0, payload.find('='));

  if (name == kStoreMessageName) {
    if (auto message = parse_store(payload)) return PageMessage{std::move(*message)};
  } else if (name == kResizeMessageName) {
    if (auto message = parse_resize(payload)) return PageMessage{*message};
  } else if (name == kPopoutMessageName) {
    return PageMessage{PopoutMessage{}};
  } else if (name == kKeepReadyMessageName) {
    if (payload == "1" || payload == "0") return PageMessage{KeepReadyMessage{payload == "1"}};
  } else if (name == kOfferSelectionMessageName) {
    if (payload == "1" || payload == "0") return PageMessage{OfferSelectionMessage{payload == "1"}};
  } else if (name == kKeepKeyMessageName) {
    const std::string_view key = text.substr(first + 1);
    if (!key.empty() && key.size() <= kMaxKeptKey && is_valid_utf8(key))
      return PageMessage{KeepKeyMessage{std::string(key)}};
  } else if (name == kForgetKeyMessageName) {
    return PageMessage{ForgetKeyMessage{}};
  } else if (name == kRecordingMessageName) {
    if (payload == "1" || payload == "0") return PageMessage{RecordingMessage{payload == "1"}};
  } else if (name == kCardMessageName) {
    CardMessage message;
    if (split(payload, ',').size() == 1 && parse_dimension(payload, message.height)) return PageMessage{message};
  } else if (name == kPasteFilesMessageName) {
    if (auto request = parse_request(payload)) return PageMessage{PasteFilesMessage{*request}};
  }
  return std::nullopt;
}

namespace {

std::string system_reason(int error) { return std::strerror(error); }

// "Permission denied" reads as "permission denied" inside a sentence; "I/O error" stays.
std::string in_sentence(std::string reason) {
  if (reason.size() >= 2 && reason[0] >= 'A' && reason[0] <= 'Z' && reason[1] >= 'a' && reason[1] <= 'z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

}  // namespace

std::optional<SaveNotice> SaveReporter::after(const SaveResult& result) {
  if (result) {
    if (!failing_) return std::nullopt;
    failing_ = false;
    return SaveNotice{"saved", ""};
  }
  if (failing_) return std::nullopt;
  failing_ = true;
  switch (result.refused) {
    case SaveResult::Refused::KeptOut: return SaveNotice{"keptOut", in_sentence(system_reason(result.error))};
    case SaveResult::Refused::TooLarge: return SaveNotice{"tooLarge", system_reason(result.error)};
    case SaveResult::Refused::No: break;
  }
  return SaveNotice{"failed", system_reason(result.error)};
}

void report_save(const SaveResult& result, const std::string& path, const PopupWindowOps& window, SaveReporter& saves) {
  // The page keeps its state and saves it whole next time; meanwhile it says why not.
  const std::optional<SaveNotice> notice = saves.after(result);
  if (!notice) return;
  if (!result) {
    std::fprintf(stderr, "murmel: the conversation could not be saved to %s: %s\n", path.c_str(),
                 std::strerror(result.error));
  }
  if (window.tell_page) window.tell_page(*notice);
}

void dispatch_page_message(const PageMessage& message, const PopupWindowOps& window, const StorageTarget& storage,
                           SaveReporter& saves) {
  KeyForgetting forgetting;
  dispatch_page_message(message, window, storage, saves, forgetting);
}

void dispatch_page_message(const PageMessage& message, const PopupWindowOps& window, const StorageTarget& storage,
                           SaveReporter& saves, KeyForgetting& forgetting) {
  struct Visitor {
    const PopupWindowOps& window;
    const StorageTarget& storage;
    SaveReporter& saves;
    KeyForgetting& forgetting;
    void forget() const {
      if (window.forget_key) window.forget_key();
    }
    void operator()(const StoreMessage& m) const {
      const SaveResult result = store_state(m.bytes, storage);
      if (forgetting.saved(static_cast<bool>(result))) forget();
      report_save(result, storage.path, window, saves);
    }
    void operator()(const ResizeMessage& m) const {
      const WindowSize current = window.inner_size();
      window.request_inner_size({m.width.value_or(current.width), m.height.value_or(current.height)});
    }
    void operator()(const PopoutMessage&) const { window.turn_decorations_on(); }
    void operator()(const CopyMessage& m) const { window.put_on_clipboard(m.text); }
    void operator()(const KeepReadyMessage& m) const {
      if (window.keep_ready) window.keep_ready(m.on);
    }
    void operator()(const OfferSelectionMessage& m) const {
      if (window.offer_selection) window.offer_selection(m.on);
    }
    void operator()(const KeepKeyMessage& m) const {
      if (window.keep_key) window.keep_key(m.key);
    }
    void operator()(const ForgetKeyMessage&) const {
      if (forgetting.asked(saves.failing())) forget();
    }
    void operator()(const CardMessage& m) const {
      if (window.take_input_above) window.take_input_above(m.height);
    }
    void operator()(const PasteFilesMessage& m) const {
      if (window.read_pasted_files) window.read_pasted_files(m.request);
    }
    void operator()(const RecordingMessage& m) const {
      if (window.want_recording) window.want_recording(m.wanted);
    }
  };
  std::visit(Visitor{window, storage, saves, forgetting}, message);
}
