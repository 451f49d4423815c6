#include "navigation.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Navigation, OnlyTheChatPageStaysInTheView) {
  EXPECT_EQ(decide_navigation(true, "about:blank"), NavigationDecision::Allow);
  EXPECT_EQ(decide_navigation(false, "https://ai.google.dev/x"), NavigationDecision::OpenInBrowser);
  EXPECT_EQ(decide_navigation(false, "HTTP://example.org"), NavigationDecision::OpenInBrowser);
  EXPECT_EQ(decide_navigation(false, "about:blank"), NavigationDecision::Ignore);
  // A frame the page fills itself, and nothing that merely begins so.
  EXPECT_EQ(decide_navigation(false, "about:srcdoc"), NavigationDecision::Allow);
  EXPECT_EQ(decide_navigation(false, "about:srcdoc#x"), NavigationDecision::Ignore);
  EXPECT_EQ(decide_navigation(false, "ABOUT:SRCDOC"), NavigationDecision::Ignore);
  EXPECT_EQ(decide_navigation(false, "file:///etc/passwd"), NavigationDecision::Ignore);
  EXPECT_EQ(decide_navigation(false, "javascript:alert(1)"), NavigationDecision::Ignore);
  EXPECT_EQ(decide_navigation(false, "httpx://a"), NavigationDecision::Ignore);
}

}  // namespace
