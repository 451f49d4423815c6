#include "kept_key.hpp"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "scratch_dir.hpp"
#include "shared_file.hpp"
#include "storage.hpp"

namespace {

TEST(KeptKey, WhatTheFileMayHold) {
  struct Row {
    const char* text;
    std::optional<std::string> want;
  };
  const Row rows[] = {
      // On: the key goes, the order of what stays does not change.
      {R"({"chatHistory":[],"settings":{"apiKey":"k","model":"m","keyring":true,"x":1}})",
       R"({"chatHistory":[],"settings":{"model":"m","keyring":true,"x":1}})"},
      {R"({ "settings" : { "keyring" : true , "apiKey" : "k" } })", R"({"settings":{"keyring":true}})"},
      // Off, not a boolean, or no key: nothing to take out.
      {R"({"settings":{"apiKey":"k","keyring":false}})", std::nullopt},
      {R"({"settings":{"apiKey":"k","keyring":"true"}})", std::nullopt},
      {R"({"settings":{"apiKey":"k"}})", std::nullopt},
      {R"({"settings":{"keyring":true}})", std::nullopt},
      // The names elsewhere than in the settings (a question about code) count for nothing.
      {R"({"chatHistory":[{"role":"user","parts":[{"text":"apiKey"}]}],"settings":{"keyring":true}})", std::nullopt},
      {R"({"apiKey":"k","settings":{"keyring":true}})", std::nullopt},
      // The last of repeated keys counts, as in the page.
      {R"({"settings":{"apiKey":"k","keyring":false,"keyring":true}})", R"({"settings":{"keyring":true}})"},
      // Half an emoji elsewhere in the state reads as the load reads it.
      {R"({"chatHistory":["\ud83d"],"settings":{"apiKey":"k","keyring":true}})",
       R"({"chatHistory":["�"],"settings":{"keyring":true}})"},
      {"undefined", std::nullopt},
      {R"({"settings":{"apiKey":"k","keyring":true)", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(without_kept_key(r.text), r.want);
  }
}

std::string file_text(const StorageTarget& target) {
  std::ifstream in(target.path, std::ios::binary);
  const Bytes cipher((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto plain = decrypt(target.iv, target.key, cipher);
  return plain ? std::string(plain->begin(), plain->end()) : "<no plaintext>";
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Another copy with the setting off wrote its key; this copy turns the setting on and saves
// without the key: the merge takes the other copy's key in, and still none reaches the file.
TEST(KeptKey, AMergeBringsNoKeyIntoTheFile) {
  ScratchDir dir;
  const StorageTarget target{(dir.path() / "lstr.strg").string(), storage_bytes<32>("0123456789abcdefABCDEF0123456789"),
                             storage_bytes<16>("abcdef0123456789")};
  ASSERT_TRUE(store_state(bytes_of(R"({"chatHistory":[],"settings":{"apiKey":"other"}})"), target));
  SharedFile shared(target, std::nullopt, "undefined");
  ASSERT_TRUE(shared.save(bytes_of(R"({"chatHistory":[],"settings":{"keyring":true}})")));
  EXPECT_EQ(file_text(target).find("other"), std::string::npos) << file_text(target);
  EXPECT_NE(file_text(target).find(R"("keyring":true)"), std::string::npos) << file_text(target);
}

TEST(KeptKey, AForgetWaitsForASuccessfulSave) {
  KeyForgetting forgetting;
  EXPECT_TRUE(forgetting.asked(false));
  EXPECT_FALSE(forgetting.saved(true));  // nothing waited
  EXPECT_FALSE(forgetting.asked(true));
  EXPECT_FALSE(forgetting.saved(false));
  EXPECT_TRUE(forgetting.saved(true));
  EXPECT_FALSE(forgetting.saved(true));  // once
}

TEST(KeptKey, NoticesAsThePageReadsThem) {
  struct Row {
    KeyringStep step;
    KeyringOutcome outcome;
    std::string_view detail;
    KeyringNotice want;
  };
  // clang-format off
  const Row rows[] = {
      {KeyringStep::LookUp, KeyringOutcome::Done, "AIza", {"lookUp", "done", "AIza"}},
      {KeyringStep::LookUp, KeyringOutcome::NoKey, "", {"lookUp", "noKey", ""}},
      {KeyringStep::Keep, KeyringOutcome::Locked, "Cannot create an item in a locked collection",
       {"keep", "locked", "Cannot create an item in a locked collection"}},
      {KeyringStep::Forget, KeyringOutcome::Absent, "no \xff owner", {"forget", "absent", "no \xEF\xBF\xBD owner"}},
      {KeyringStep::Keep, KeyringOutcome::Refused, "", {"keep", "refused", ""}},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want.step + " " + r.want.outcome);
    EXPECT_EQ(keyring_notice(r.step, r.outcome, r.detail), r.want);
  }
}

}  // namespace
