#include "state_merge.hpp"

#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "text.hpp"

namespace {

// Keeps the members in the order the page wrote them.
using Json = nlohmann::ordered_json;

constexpr std::string_view kHistory = "chatHistory";
constexpr std::string_view kSettings = "settings";

// A file another copy saved may hold half an emoji, read as the load reads it. Comparing and
// writing out a value recurse through it, so a state nested deeper than any reader takes is
// no state here either.
std::optional<Json> parse_state(std::string_view text) {
  if (!json_nesting_within(text, kMaxJsonNesting)) return std::nullopt;
  std::string mended(text);
  mend_lone_surrogate_escapes(mended);
  Json state = Json::parse(mended, nullptr, false);
  if (state.is_discarded() || !state.is_object()) return std::nullopt;
  if (state.contains(kHistory) && !state[kHistory].is_array()) return std::nullopt;
  return state;
}

struct Exchange {
  std::string key;  // its entries' JSON text: two exchanges are the same when their texts are
  Json entries;
};

// Entries in pairs from the first one, as the page replays them.
std::vector<Exchange> exchanges_of(const Json& state) {
  std::vector<Exchange> exchanges;
  if (!state.contains(kHistory)) return exchanges;
  const Json& history = state[kHistory];
  for (std::size_t i = 0; i < history.size(); i += 2) {
    Json entries = Json::array({history[i]});
    if (i + 1 < history.size()) entries.push_back(history[i + 1]);
    std::string key = entries.dump();
    exchanges.push_back({std::move(key), std::move(entries)});
  }
  return exchanges;
}

Json merge_history(const Json& seen, const Json& mine, const Json& file, bool again) {
  const std::vector<Exchange> seen_exchanges = exchanges_of(seen);
  const std::vector<Exchange> mine_exchanges = exchanges_of(mine);
  // Each exchange of `seen` that `mine` still holds is old; what is left over was deleted here.
  std::unordered_map<std::string, int> deleted;
  for (const Exchange& e : seen_exchanges) ++deleted[e.key];
  std::vector<bool> added(mine_exchanges.size(), false);
  std::size_t last_old = 0;
  bool any_old = false;
  for (std::size_t i = 0; i < mine_exchanges.size(); ++i) {
    int& left = deleted[mine_exchanges[i].key];
    if (left > 0) {
      --left;
      last_old = i;
      any_old = true;
    } else {
      added[i] = true;
    }
  }
  std::vector<const Exchange*> result;
  const std::vector<Exchange> file_exchanges = exchanges_of(file);
  for (const Exchange& e : file_exchanges) {
    const auto it = deleted.find(e.key);
    if (it != deleted.end() && it->second > 0) {
      --it->second;
      continue;
    }
    result.push_back(&e);
  }
  if (again) {
    // Added ones the file holds already (beyond those of `mine` that are old) are not added twice.
    std::unordered_map<std::string, int> there;
    for (const Exchange* e : result) ++there[e->key];
    for (std::size_t i = 0; i < mine_exchanges.size(); ++i) {
      if (!added[i]) --there[mine_exchanges[i].key];
    }
    for (std::size_t i = 0; i < mine_exchanges.size(); ++i) {
      if (!added[i]) continue;
      int& left = there[mine_exchanges[i].key];
      if (left > 0) {
        --left;
        added[i] = false;
      }
    }
  }
  // An exchange added among older ones (an answer asked again, say) keeps its place after
  // the exchange before it; one added after them all goes after everything in the file.
  std::vector<const Exchange*> trailing;
  for (std::size_t i = 0; i < mine_exchanges.size(); ++i) {
    if (!added[i]) continue;
    if (!any_old || i > last_old) {
      trailing.push_back(&mine_exchanges[i]);
      continue;
    }
    auto at = result.begin();
    for (std::size_t before = i; before-- > 0;) {
      const std::string& key = mine_exchanges[before].key;
      auto found = result.end();
      for (auto r = result.begin(); r != result.end(); ++r) {
        if ((*r)->key == key) found = r;
      }
      if (found != result.end()) {
        at = found + 1;
        break;
      }
    }
    result.insert(at, &mine_exchanges[i]);
  }
  result.insert(result.end(), trailing.begin(), trailing.end());
  Json history = Json::array();
  for (const Exchange* e : result) {
    for (const Json& entry : e->entries) history.push_back(entry);
  }
  return history;
}

// The members in the order `mine` has them: the one in `mine` where `mine` changed it since
// `seen`, else the one in `file` (none when the file lost it); then what only `file` added.
Json merge_members(const Json& seen, const Json& mine, const Json& file, bool top) {
  const Json none = Json::object();
  const Json& base = seen.is_object() ? seen : none;
  const Json& theirs = file.is_object() ? file : none;
  Json merged = Json::object();
  for (const auto& [name, value] : mine.items()) {
    if (top && name == kHistory) {
      merged[name] = value;  // its place; merge_history gives its content
      continue;
    }
    const bool changed = !base.contains(name) || base[name] != value;
    if (top && changed && name == kSettings && value.is_object()) {
      merged[name] = merge_members(base.contains(name) ? base[name] : none, value,
                                   theirs.contains(name) ? theirs[name] : none, false);
    } else if (changed) {
      merged[name] = value;
    } else if (theirs.contains(name)) {
      merged[name] = theirs[name];
    }
  }
  for (const auto& [name, value] : theirs.items()) {
    if (!mine.contains(name) && !base.contains(name)) merged[name] = value;
  }
  return merged;
}

}  // namespace

namespace {

std::optional<std::string> merge(std::string_view seen, std::string_view mine, std::string_view file, bool again) {
  try {
    const std::optional<Json> mine_state = parse_state(mine);
    const std::optional<Json> file_state = parse_state(file);
    if (!mine_state || !file_state) return std::nullopt;
    const Json seen_state = parse_state(seen).value_or(Json::object());
    Json merged = merge_members(seen_state, *mine_state, *file_state, true);
    // A history that only the file lost, and that this page did not change, stays lost, as
    // any other member would.
    const bool lost = !file_state->contains(kHistory) && mine_state->contains(kHistory) &&
                      seen_state.contains(kHistory) && seen_state[kHistory] == (*mine_state)[kHistory];
    if (lost) {
      merged.erase(kHistory);
    } else if (mine_state->contains(kHistory) || file_state->contains(kHistory)) {
      merged[kHistory] = merge_history(seen_state, *mine_state, *file_state, again);
    }
    return merged.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> merge_states(std::string_view seen, std::string_view mine, std::string_view file) {
  return merge(seen, mine, file, false);
}

std::optional<std::string> merge_again(std::string_view seen, std::string_view mine, std::string_view file) {
  return merge(seen, mine, file, true);
}
