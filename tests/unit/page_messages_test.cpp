#include "page_messages.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "scratch_dir.hpp"

namespace {

TEST(PageMessages, ParseTable) {
  struct Row {
    std::string text;
    std::optional<PageMessage> want;
  };
  const Row rows[] = {
      {"store=123,125", StoreMessage{{123, 125}}},
      {"store=1,2=3", StoreMessage{{1, 2}}},
      {"store=+7,007", StoreMessage{{7, 7}}},
      {"store=0,255,000000000000255", StoreMessage{{0, 255, 255}}},
      // The state's text itself, all of it after the first "=", as long as it is UTF-8.
      {"storeText={}", StoreMessage{{'{', '}'}}},
      {"storeText={\"a=b\":\"\xc3\xbc\"}",
       StoreMessage{{'{', '"', 'a', '=', 'b', '"', ':', '"', 0xc3, 0xbc, '"', '}'}}},
      {"storeText=", std::nullopt},
      {"storeText={\"a\":\"\xc3\"}", std::nullopt},
      {"storetext={}", std::nullopt},
      {"resize=0,425", ResizeMessage{std::nullopt, 425}},
      {"resize=0,0", ResizeMessage{std::nullopt, std::nullopt}},
      {"resize=300.9,200.2", ResizeMessage{300, 200}},
      {"resize=1e3,200", ResizeMessage{1000, 200}},
      {"resize=00,200", ResizeMessage{0, 200}},
      {"resize=0.0,200", ResizeMessage{0, 200}},
      {"resize=-5,200", ResizeMessage{0, 200}},
      {"resize=300,200,100", ResizeMessage{300, 200}},
      {"resize=inf,nan", ResizeMessage{4294967295u, 0}},
      {"resize=-inf,5e9", ResizeMessage{0, 4294967295u}},
      {"resize=+8.5,1", ResizeMessage{8, 1}},
      {"popout=", PopoutMessage{}},
      {"popout=anything", PopoutMessage{}},
      {"popout", std::nullopt},
      {"keepReady=1", KeepReadyMessage{true}},
      {"keepReady=0", KeepReadyMessage{false}},
      {"keepReady=", std::nullopt},
      {"keepReady=true", std::nullopt},
      {"keepReady=10", std::nullopt},
      {"keepready=1", std::nullopt},
      {"recording=1", RecordingMessage{true}},
      {"recording=0", RecordingMessage{false}},
      {"recording=", std::nullopt},
      {"recording=yes", std::nullopt},
      {"offerSelection=1", OfferSelectionMessage{true}},
      {"offerSelection=0", OfferSelectionMessage{false}},
      {"offerSelection=on", std::nullopt},
      {"card=690", CardMessage{690}},
      {"card=689.6", CardMessage{689}},
      {"card=0", CardMessage{std::nullopt}},
      {"card=-3", CardMessage{0}},
      {"card=", std::nullopt},
      {"card=690,500", std::nullopt},
      {"card=tall", std::nullopt},
      {"pasteFiles=7", PasteFilesMessage{7}},
      {"pasteFiles=999999999", PasteFilesMessage{999999999}},
      {"pasteFiles=1000000000", std::nullopt},
      {"pasteFiles=", std::nullopt},
      {"pasteFiles=-1", std::nullopt},
      {"pasteFiles=/etc/passwd", std::nullopt},
      {"pasteFiles=file:///etc/passwd", std::nullopt},
      // A copy keeps its text exactly: "=", line breaks, blanks, NUL and all.
      {"copy=a = b;\n  c==d\n", CopyMessage{"a = b;\n  c==d\n"}},
      {"copy=", CopyMessage{""}},
      {std::string("copy=x\0y", 8), CopyMessage{std::string("x\0y", 3)}},
      {"copy=gr\xc3\xbc\xc3\x9f \xf0\x9f\x99\x82", CopyMessage{"gr\xc3\xbc\xc3\x9f \xf0\x9f\x99\x82"}},
      {"Copy=x", std::nullopt},
      {"copy", std::nullopt},
      // Not UTF-8 anywhere in the text: nothing of it is copied.
      {"copy=abc\xff", std::nullopt},
      {"copy=\xed\xa0\x80", std::nullopt},
      {"copy=\xc3", std::nullopt},
      // Names match exactly.
      {"Resize=0,10", std::nullopt},
      {"store =1", std::nullopt},
      {"=5", std::nullopt},
      {"unknown=1", std::nullopt},
      // Malformed messages are dropped whole.
      {"store", std::nullopt},
      {"store=", std::nullopt},
      {"store=1,,3", std::nullopt},
      {"store=1,256", std::nullopt},
      {"store=1,-1", std::nullopt},
      {"store=1.5", std::nullopt},
      {"store=1, 2", std::nullopt},
      {"store=99999999999999999999", std::nullopt},
      {"resize=", std::nullopt},
      {"resize=300", std::nullopt},
      {"resize=,200", std::nullopt},
      {"resize=abc,200", std::nullopt},
      {"resize=0x10,200", std::nullopt},
      // The key is everything after the first "=", as pasted.
      {"keepKey=AIza-key_1", KeepKeyMessage{"AIza-key_1"}},
      {"keepKey=a=b", KeepKeyMessage{"a=b"}},
      {"keepKey=", std::nullopt},
      {"keepKey=bad\xff", std::nullopt},
      {"keepKey=" + std::string(kMaxKeptKey, 'k'), KeepKeyMessage{std::string(kMaxKeptKey, 'k')}},
      {"keepKey=" + std::string(kMaxKeptKey + 1, 'k'), std::nullopt},
      {"forgetKey=", ForgetKeyMessage{}},
      {"forgetKey=anything", ForgetKeyMessage{}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(parse_page_message(r.text), r.want);
  }
}

struct RecordingWindow {
  WindowSize size{500, 250};
  std::vector<WindowSize> requests;
  int decorations = 0;
  std::vector<std::string> copies;
  std::vector<SaveNotice> notices;
  std::vector<bool> keep_ready;
  std::vector<bool> offer_selection;
  std::vector<std::optional<std::uint32_t>> inputs;
  std::vector<std::string> kept_keys;
  int forgets = 0;
  std::vector<std::uint32_t> pastes;
  std::vector<bool> recordings;
  PopupWindowOps ops() {
    return {
        .inner_size = [this] { return size; },
        .request_inner_size = [this](WindowSize s) { requests.push_back(s); },
        .turn_decorations_on = [this] { ++decorations; },
        .put_on_clipboard = [this](const std::string& text) { copies.push_back(text); },
        .tell_page = [this](const SaveNotice& notice) { notices.push_back(notice); },
        .keep_ready = [this](bool on) { keep_ready.push_back(on); },
        .keep_key = [this](const std::string& key) { kept_keys.push_back(key); },
        .forget_key = [this] { ++forgets; },
        .take_input_above = [this](std::optional<std::uint32_t> height) { inputs.push_back(height); },
        .read_pasted_files = [this](std::uint32_t request) { pastes.push_back(request); },
        .want_recording = [this](bool wanted) { recordings.push_back(wanted); },
        .offer_selection = [this](bool on) { offer_selection.push_back(on); },
    };
  }
};

class Dispatch : public testing::Test {
 protected:
  void SetUp() override {
    storage_ = {dir_ / "lstr.strg", storage_bytes<32>("0123456789abcdefABCDEF0123456789"),
                storage_bytes<16>("abcdef0123456789")};
  }

  void handle(std::string_view text) {
    if (const auto m = parse_page_message(text))
      dispatch_page_message(*m, window_.ops(), storage_, saves_, forgetting_);
  }
  // The store= message of a state text.
  static std::string store_of(std::string_view state) {
    std::string message = "store=";
    for (const char c : state) message += std::to_string(static_cast<unsigned char>(c)) + ",";
    message.pop_back();
    return message;
  }
  std::string stored_text() {
    std::ifstream in(storage_.path, std::ios::binary);
    const Bytes cipher((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto plain = decrypt(storage_.iv, storage_.key, cipher);
    return plain ? std::string(plain->begin(), plain->end()) : "<no plaintext>";
  }

  ScratchDir dir_;
  StorageTarget storage_;
  RecordingWindow window_;
  SaveReporter saves_;
  KeyForgetting forgetting_;
};

TEST_F(Dispatch, StoreReplacesTheFileBeforeReturning) {
  handle("store=123,125");
  EXPECT_EQ(std::filesystem::file_size(storage_.path), 16u);
  EXPECT_EQ(stored_text(), "{}");
  handle("store=91,93");
  EXPECT_EQ(stored_text(), "[]");
  // A malformed store leaves the good state alone.
  handle("store=123,125,x");
  handle("store=");
  EXPECT_EQ(stored_text(), "[]");
  EXPECT_TRUE(window_.requests.empty());
}

// A failing save is told to the page once (and on standard error), in the system's words,
// until a save succeeds again, which is told as well; then the next failure is told anew.
TEST_F(Dispatch, FailedSavesAreToldOnceUntilOneSucceeds) {
  storage_.path = dir_ / "gone/lstr.strg";
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) handle("store=123,125");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(window_.notices, (std::vector<SaveNotice>{{"failed", "No such file or directory"}}));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(storage_.path + ": No such file or directory"), std::string::npos) << err;

  std::filesystem::create_directory(dir_.path() / "gone");
  handle("store=123,125");
  handle("store=123,125");
  storage_.kept_out = EACCES;
  handle("store=91,93");
  handle("store=91,93");
  storage_.kept_out = 0;
  handle("store=91,93");
  std::string big = "store=32";
  for (std::size_t i = 0; i < kMaxStorageFileSize; ++i) big += ",32";
  handle(big);
  EXPECT_EQ(window_.notices, (std::vector<SaveNotice>{{"failed", "No such file or directory"},
                                                      {"saved", ""},
                                                      {"keptOut", "permission denied"},
                                                      {"saved", ""},
                                                      {"tooLarge", "File too large"}}));
  EXPECT_EQ(stored_text(), "[]");
}

TEST_F(Dispatch, ResizeKeepsZeroDimensionsAndPopoutDecorates) {
  handle("resize=0,425");
  handle("resize=0,0");
  handle("resize=300.9,0");
  handle("resize=300");  // malformed: nothing
  EXPECT_EQ(window_.requests, (std::vector<WindowSize>{{500, 425}, {500, 250}, {300, 250}}));
  handle("popout=");
  handle("popout=again");
  EXPECT_EQ(window_.decorations, 2);
  EXPECT_FALSE(std::filesystem::exists(storage_.path));
}

TEST_F(Dispatch, KeepReadyReachesTheWindowOrNothing) {
  handle("keepReady=1");
  handle("keepReady=yes");
  handle("keepReady=0");
  EXPECT_EQ(window_.keep_ready, (std::vector<bool>{true, false}));
  // Where nothing can wait (the page host, the tests), the message is simply taken.
  PopupWindowOps no_waiting = window_.ops();
  no_waiting.keep_ready = nullptr;
  dispatch_page_message(KeepReadyMessage{true}, no_waiting, storage_, saves_);
  EXPECT_EQ(window_.keep_ready.size(), 2u);
}

TEST_F(Dispatch, RecordingReachesTheWindowOrNothing) {
  handle("recording=1");
  handle("recording=on");
  handle("recording=0");
  EXPECT_EQ(window_.recordings, (std::vector<bool>{true, false}));
  PopupWindowOps no_microphone = window_.ops();
  no_microphone.want_recording = nullptr;
  dispatch_page_message(RecordingMessage{true}, no_microphone, storage_, saves_);
  EXPECT_EQ(window_.recordings.size(), 2u);
}

TEST_F(Dispatch, OfferSelectionReachesTheWindowOrNothing) {
  handle("offerSelection=0");
  handle("offerSelection=");
  handle("offerSelection=1");
  EXPECT_EQ(window_.offer_selection, (std::vector<bool>{false, true}));
  PopupWindowOps without = window_.ops();
  without.offer_selection = nullptr;
  dispatch_page_message(OfferSelectionMessage{false}, without, storage_, saves_);
  EXPECT_EQ(window_.offer_selection.size(), 2u);
}

TEST_F(Dispatch, TheKeyringCopyGoesOnlyOnceTheFileHoldsTheKey) {
  handle("keepKey=k1");
  EXPECT_EQ(window_.kept_keys, (std::vector<std::string>{"k1"}));
  // The setting turned off: the save with the key, then the forget, which may go at once.
  handle(store_of(R"({"settings":{"apiKey":"k1"}})"));
  handle("forgetKey=");
  EXPECT_EQ(window_.forgets, 1);
  // A save that failed: the forget waits for the next save that succeeds, and goes once.
  const StorageTarget good = storage_;
  storage_.path = (dir_.path() / "gone" / "lstr.strg").string();
  handle(store_of(R"({"settings":{"apiKey":"k2"}})"));
  handle("forgetKey=");
  EXPECT_EQ(window_.forgets, 1);
  handle(store_of(R"({"settings":{"apiKey":"k2"}})"));
  EXPECT_EQ(window_.forgets, 1);
  storage_ = good;
  handle(store_of(R"({"settings":{"apiKey":"k2"}})"));
  EXPECT_EQ(window_.forgets, 2);
  handle(store_of(R"({"settings":{"apiKey":"k2"}})"));
  EXPECT_EQ(window_.forgets, 2);
  EXPECT_EQ(stored_text(), R"({"settings":{"apiKey":"k2"}})");
}

TEST_F(Dispatch, AKeyKeptInTheKeyringNeverReachesTheFile) {
  handle(store_of(R"({"chatHistory":[],"settings":{"apiKey":"secret","model":"m","keyring":true}})"));
  EXPECT_EQ(stored_text(), R"({"chatHistory":[],"settings":{"model":"m","keyring":true}})");
  handle(store_of(R"({"chatHistory":[],"settings":{"apiKey":"secret","keyring":false}})"));
  EXPECT_EQ(stored_text(), R"({"chatHistory":[],"settings":{"apiKey":"secret","keyring":false}})");
}

TEST_F(Dispatch, CardHeightReachesTheWindowOrNothing) {
  handle("card=690");
  handle("card=x");
  handle("card=0");
  EXPECT_EQ(window_.inputs, (std::vector<std::optional<std::uint32_t>>{690u, std::nullopt}));
  PopupWindowOps no_shape = window_.ops();
  no_shape.take_input_above = nullptr;
  dispatch_page_message(CardMessage{100}, no_shape, storage_, saves_);
  EXPECT_EQ(window_.inputs.size(), 2u);
}

TEST_F(Dispatch, APasteOfFilesAsksForThemUnderItsNumber) {
  handle("pasteFiles=3");
  handle("pasteFiles=x");
  handle("pasteFiles=12");
  EXPECT_EQ(window_.pastes, (std::vector<std::uint32_t>{3, 12}));
  PopupWindowOps no_reader = window_.ops();
  no_reader.read_pasted_files = nullptr;
  dispatch_page_message(PasteFilesMessage{4}, no_reader, storage_, saves_);
  EXPECT_EQ(window_.pastes.size(), 2u);
}

TEST(PageMessages, CopyUpToTheLimitOnly) {
  const std::string name = "copy=";
  const std::string at_limit = name + std::string(kMaxCopyMessage - name.size(), 'x');
  const auto taken = parse_page_message(at_limit);
  ASSERT_TRUE(taken && std::holds_alternative<CopyMessage>(*taken));
  EXPECT_EQ(std::get<CopyMessage>(*taken).text.size(), kMaxCopyMessage - name.size());
  EXPECT_EQ(parse_page_message(at_limit + "x"), std::nullopt);
}

TEST_F(Dispatch, CopyGoesToTheClipboardAndNowhereElse) {
  handle("copy=first");
  handle("copy=bad\xff");
  handle("copy=x=1\ny=2");
  EXPECT_EQ(window_.copies, (std::vector<std::string>{"first", "x=1\ny=2"}));
  EXPECT_TRUE(window_.requests.empty());
  EXPECT_EQ(window_.decorations, 0);
  EXPECT_FALSE(std::filesystem::exists(storage_.path));
}

}  // namespace
