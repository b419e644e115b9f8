#include "shell/gtk/page_handover.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace talvenor::shell::gtk {
namespace {

const Json no_args = Json::object();
const Json next_install = Json{{"simulator", "next"}};

constexpr const char* account_word = "The launcher is finishing what you asked. The window comes back in a moment.";
constexpr const char* update_word =
    "The launcher update is downloading. The launcher closes to install it once the download is done.";
const std::optional<std::string_view> no_word;

// Which calls of an ended page keep the page from being loaded again until they have their
// answers, what the window says meanwhile, and which answers still go to a page.
TEST(PageHandover, AccountAndUpdateCallsOfAnEndedPageHoldItsReload) {
  const struct {
    const char* command;
    const char* word;  // none: the call holds nothing
  } cases[] = {
      {"sign_in", account_word},
      {"sign_up", account_word},
      {"switch_account", account_word},
      {"remove_account", account_word},
      {"sign_out", account_word},
      {"plugin:updater|download_and_install", update_word},
      {"plugin:updater|download", update_word},
      {"plugin:updater|install", update_word},
      {"auth_state", nullptr},
      {"get_pilot_record", nullptr},
      {"install_update", nullptr},
      {"plugin:updater|check", nullptr},
      {"reset_password", nullptr},
  };
  for (const auto& row : cases) {
    const bool holds = row.word != nullptr;
    PageHandover handover;
    handover.call_sent(7, row.command, no_args);
    EXPECT_FALSE(handover.holds_reload()) << row.command << ": the page that made it still runs";
    EXPECT_EQ(handover.reload_word(), no_word) << row.command;
    EXPECT_TRUE(handover.answer_reaches_page(7)) << row.command;
    handover.page_ended();
    EXPECT_EQ(handover.holds_reload(), holds) << row.command;
    EXPECT_EQ(handover.reload_word(), holds ? std::optional<std::string_view>(row.word) : no_word) << row.command;
    if (holds) {
      EXPECT_FALSE(handover.answer_reaches_page(7)) << row.command << ": its page has ended";
    }
    // Only an install's end is handed to the next page (the tests below say how), once it listens.
    EXPECT_TRUE(handover.page_listens(install_ended_event).empty());
    EXPECT_EQ(handover.call_settled(7, false, Json("Invalid login credentials")).has_value(),
              std::string_view(row.command) == "install_update")
        << row.command;
    EXPECT_FALSE(handover.holds_reload()) << row.command << ", answered";
    EXPECT_EQ(handover.reload_word(), no_word) << row.command << ", answered";
  }
}

// The window tells of the update while one runs, whatever else holds the reload with it, and
// of what still holds it once the other has answered.
TEST(PageHandover, TheWordNamesWhatStillHoldsTheReload) {
  for (const bool update_answers_first : {true, false}) {
    PageHandover handover;
    handover.call_sent(1, "sign_in", no_args);
    handover.call_sent(2, "plugin:updater|download_and_install", no_args);
    handover.call_sent(3, "auth_state", no_args);
    handover.page_ended();
    EXPECT_EQ(handover.reload_word(), std::string_view(update_word));
    handover.call_settled(3, true, Json::object());
    EXPECT_EQ(handover.reload_word(), std::string_view(update_word));
    handover.call_settled(update_answers_first ? 2 : 1, false, Json("stopped"));
    EXPECT_EQ(handover.reload_word(), std::string_view(update_answers_first ? account_word : update_word))
        << update_answers_first;
    handover.call_settled(update_answers_first ? 1 : 2, true, Json());
    EXPECT_EQ(handover.reload_word(), no_word) << update_answers_first;
  }
}

TEST(PageHandover, ACallOfTheNewPageHoldsNothing) {
  PageHandover handover;
  handover.call_sent(1, "sign_in", no_args);
  handover.page_ended();
  handover.call_sent(2, "switch_account", no_args);
  EXPECT_TRUE(handover.holds_reload());
  handover.call_settled(1, true, Json("a@b.c"));
  EXPECT_FALSE(handover.holds_reload());
  EXPECT_TRUE(handover.answer_reaches_page(2));
}

TEST(PageHandover, TheEndOfAnInstallOfAnEndedPageGoesToTheNextPage) {
  PageHandover handover;
  handover.call_sent(3, "install_update", next_install);
  EXPECT_TRUE(handover.page_listens(install_progress_event).empty());
  handover.page_ended();
  // No progress yet: the new page still learns that an install runs.
  EXPECT_EQ(handover.page_listens(install_progress_event),
            std::vector<Json>{Json::parse(R"({"simulator":"next","phase":"download","downloaded":0,"total":0})")});
  const Json progress = Json::parse(R"({"simulator":"next","phase":"install","downloaded":0,"total":0})");
  handover.progress_emitted(Json::parse(R"({"simulator":"next","phase":"download","downloaded":5,"total":9})"));
  handover.progress_emitted(progress);
  handover.progress_emitted(Json::parse(R"({"simulator":"classic","phase":"download","downloaded":1,"total":2})"));
  EXPECT_EQ(handover.page_listens(install_progress_event), std::vector<Json>{progress});
  EXPECT_FALSE(handover.answer_reaches_page(3));
  EXPECT_FALSE(handover.holds_reload());

  EXPECT_TRUE(handover.page_listens(install_ended_event).empty());
  const auto ended = handover.call_settled(3, false, Json("download failed: Timeout was reached"));
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->dump(), R"({"simulator":"next","ok":false,"value":"download failed: Timeout was reached"})");
  EXPECT_TRUE(handover.page_listens(install_progress_event).empty());
  EXPECT_EQ(handover.call_settled(3, false, Json("again")), std::nullopt) << "settled once";
}

TEST(PageHandover, AnInstallOfTheRunningPageIsAnsweredToItAlone) {
  PageHandover handover;
  handover.call_sent(4, "install_update", next_install);
  handover.progress_emitted(Json::parse(R"({"simulator":"next","phase":"download","downloaded":5,"total":9})"));
  EXPECT_TRUE(handover.page_listens(install_progress_event).empty());
  EXPECT_EQ(handover.call_settled(4, true, Json("1.0.0")), std::nullopt);
  // A later install of an ended page does not start from this one's progress.
  handover.call_sent(5, "install_update", next_install);
  handover.page_ended();
  EXPECT_EQ(handover.page_listens(install_progress_event)[0]["downloaded"], 0);
  EXPECT_TRUE(handover.page_listens(install_ended_event).empty());
  EXPECT_EQ(handover.call_settled(5, true, Json("1.0.0"))->dump(), R"({"simulator":"next","ok":true,"value":"1.0.0"})");
}

// The install ends after the web process did but before the page loaded again listens: its
// end waits for that page's first listener, which is handed it once.
TEST(PageHandover, AnEndThatComesBeforeTheNextPageListensWaitsForIt) {
  PageHandover handover;
  handover.call_sent(6, "install_update", next_install);
  handover.page_ended();
  EXPECT_EQ(handover.call_settled(6, false, Json("download failed: Timeout was reached")), std::nullopt);
  EXPECT_TRUE(handover.page_listens(install_progress_event).empty()) << "no install runs any more";
  const auto heard = handover.page_listens(install_ended_event);
  ASSERT_EQ(heard.size(), 1U);
  EXPECT_EQ(heard[0].dump(), R"({"simulator":"next","ok":false,"value":"download failed: Timeout was reached"})");
  EXPECT_TRUE(handover.page_listens(install_ended_event).empty());
}

}  // namespace
}  // namespace talvenor::shell::gtk
