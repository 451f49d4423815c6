#include "kept_key.hpp"

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "page_constants.hpp"
#include "startup.hpp"
#include "storage.hpp"
#include "text.hpp"

namespace {

// Keeps the members in the order the page wrote them.
using Json = nlohmann::ordered_json;

bool names(std::string_view text, std::string_view name) {
  const std::string quoted = "\"" + std::string(name) + "\"";
  return std::search(text.begin(), text.end(), std::boyer_moore_horspool_searcher(quoted.begin(), quoted.end())) !=
         text.end();
}

}  // namespace

std::optional<std::string> without_kept_key(std::string_view text) {
  // Most saves have the setting off, and with it on the page leaves the key out itself: only a
  // text that holds a key with the setting on is read through (the setting is found without
  // parsing the history, which at 10,000 exchanges took some 80 ms at every save).
  if (!names(text, kApiKeySettingName) || !stored_flag(text, kKeyringSettingName)) return std::nullopt;
  try {
    std::string mended(text);
    mend_lone_surrogate_escapes(mended);
    Json state = Json::parse(mended, nullptr, false);
    if (state.is_discarded() || !state.is_object()) return std::nullopt;
    const auto settings = state.find("settings");
    if (settings == state.end() || !settings->is_object() || !settings->contains(kApiKeySettingName)) {
      return std::nullopt;
    }
    const auto flag = settings->find(kKeyringSettingName);
    if (flag == settings->end() || !flag->is_boolean() || !flag->get<bool>()) return std::nullopt;
    settings->erase(std::string(kApiKeySettingName));
    return state.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

bool KeyForgetting::asked(bool saving_fails) {
  waiting_ = saving_fails;
  return !saving_fails;
}

bool KeyForgetting::saved(bool succeeded) {
  if (!succeeded || !waiting_) return false;
  waiting_ = false;
  return true;
}

KeyringNotice keyring_notice(KeyringStep step, KeyringOutcome outcome, std::string_view detail) {
  const char* step_name = step == KeyringStep::LookUp ? "lookUp" : step == KeyringStep::Keep ? "keep" : "forget";
  const char* outcome_name = "refused";
  switch (outcome) {
    case KeyringOutcome::Done: outcome_name = "done"; break;
    case KeyringOutcome::NoKey: outcome_name = "noKey"; break;
    case KeyringOutcome::Locked: outcome_name = "locked"; break;
    case KeyringOutcome::Absent: outcome_name = "absent"; break;
    case KeyringOutcome::Refused: break;
  }
  return KeyringNotice{step_name, outcome_name, to_valid_utf8(detail)};
}
