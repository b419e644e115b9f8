#include "shell/gtk/page_call.hpp"

#include <gtest/gtest.h>

#include "shell/gtk/page_scripts.hpp"

namespace talvenor::shell::gtk {
namespace {

constexpr const char* page = "talvenor://localhost/index.html";

// Only the main frame's bridge knows the window's key: a message from any other frame is not
// answered at all, since its id would settle a call of the launcher's page.
TEST(PageCall, OnlyTheMainFramesBridgeIsHeard) {
  const std::string key = new_bridge_key();
  const std::string other = new_bridge_key();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_NE(key, other);

  const auto with = [](std::string_view extra) {
    return std::string(R"({"id": 4, "cmd": "sign_out", "args": {})") + std::string(extra) + "}";
  };
  const std::pair<std::string, bool> messages[] = {
      {with(""), false},                              // a frame that posts to the handler itself
      {with(R"(, "key": ")" + other + "\""), false},  // another window's key
      {with(R"(, "key": "")"), false},
      {with(R"(, "key": 5)"), false},
      {with(R"(, "key": ")" + key + "\""), true},
  };
  for (const auto& [message, heard] : messages)
    EXPECT_EQ(read_page_call(message, key, page).has_value(), heard) << message;
  // No key of its own (the window was never built) hears nothing.
  EXPECT_FALSE(read_page_call(R"({"id": 4, "cmd": "sign_out", "key": ""})", "", page));

  const auto call = read_page_call(with(R"(, "key": ")" + key + "\""), key, page);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 4u);
  EXPECT_EQ(call->command, "sign_out");
  EXPECT_EQ(call->args, Json::object());
  EXPECT_TRUE(call->local);
}

// Local means the main frame shows the launcher's own page, whatever the message says.
TEST(PageCall, LocalIsTheMainFramesPage) {
  const std::string key = new_bridge_key();
  const std::string message = R"({"id": 1, "cmd": "auth_state", "key": ")" + key + "\"}";
  const std::pair<const char*, bool> frames[] = {
      {"talvenor://localhost/index.html", true},
      {"talvenor://localhost", true},
      {"talvenor://localhost.example/index.html", false},
      {"https://talvenor.com/", false},
      {"file:///tmp/index.html", false},
      {nullptr, false},
  };
  for (const auto& [uri, local] : frames) {
    const auto call = read_page_call(message, key, uri);
    ASSERT_TRUE(call) << (uri ? uri : "none");
    EXPECT_EQ(call->local, local) << (uri ? uri : "none");
  }
  const auto nameless = read_page_call(R"({"id": 2, "cmd": 5, "key": ")" + key + "\"}", key, page);
  ASSERT_TRUE(nameless);
  EXPECT_FALSE(nameless->command);
}

// The script the window adds carries the window's key in its call records.
TEST(PageCall, TheBridgeScriptCarriesTheKey) {
  const std::string key = new_bridge_key();
  const std::string script = bridge_script_with_key(bridge_script, key);
  EXPECT_NE(script.find("const key = \"" + key + "\";"), std::string::npos);
  EXPECT_EQ(script.find("{{bridge key}}"), std::string::npos);
}

}  // namespace
}  // namespace talvenor::shell::gtk
