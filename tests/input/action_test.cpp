/*
 * Checks three parts of input actions: turning action text into an Action checked against a page
 * list, turning each configured page's four action strings into a PageActions value with errors
 * that name the page and key, and VolumeMerger, which sums volume steps into one command per time
 * window. Parsing takes the page names as a plain list, so tests pass a fixed one.
 */
#include "input/action.h"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace input {
namespace {

using namespace std::chrono_literals;
using K = Action::Kind;

// Names that page: actions are checked against; the match is case-sensitive, so "page:Main" fails.
const std::vector<std::string> kPages{"main", "clock"};

// A bare sign means a step of 5; an explicit count keeps its sign. With the Errors cases, the
// accepted size runs from 1 to 100.
TEST(ParseAction, Table) {
  struct Case {
    std::string text;
    Action want;
  } cases[] = {
      {"volume+", {K::Volume, 5, {}}},
      {"volume-", {K::Volume, -5, {}}},
      {"volume+2", {K::Volume, 2, {}}},
      {"volume-10", {K::Volume, -10, {}}},
      {"volume+100", {K::Volume, 100, {}}},
      {"pause", {K::Pause, 0, {}}},
      {"play", {K::Play, 0, {}}},
      {"stop", {K::Stop, 0, {}}},
      {"next", {K::Next, 0, {}}},
      {"previous", {K::Previous, 0, {}}},
      {"next-page", {K::NextPage, 0, {}}},
      {"previous-page", {K::PreviousPage, 0, {}}},
      {"page:clock", {K::Page, 0, "clock"}},
  };
  for (const auto& c : cases) {
    auto got = ParseAction(c.text, kPages);
    // ASSERT stops at the first text that fails and prints the parser's own message for it.
    ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// Every malformed text gives the same "unknown action" message with the text quoted as given,
// including the empty string and a leading space. Only a page: prefix with an unlisted name, even
// an empty one, gives "no page".
TEST(ParseAction, Errors) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"volume++", "unknown action \"volume++\""},
      {"volume", "unknown action \"volume\""},
      {"volume+0", "unknown action \"volume+0\""},
      {"volume+101", "unknown action \"volume+101\""},
      {"volume+2x", "unknown action \"volume+2x\""},
      {"volume+-2", "unknown action \"volume+-2\""},
      {"Pause", "unknown action \"Pause\""},
      {"", "unknown action \"\""},
      {" next", "unknown action \" next\""},
      {"page:", "no page \"\""},
      {"page:Main", "no page \"Main\""},
  };
  for (const auto& c : cases) {
    auto got = ParseAction(c.text, kPages);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().Message(), c.message);
  }
}

TEST(ParsePageActions, EachPageAndKey) {
  // The first page fills all four action slots and the second has none, which must give an empty
  // PageActions rather than an error.
  std::vector<config::Page> pages{
      {"main", {}, config::PageAction{"volume+", "volume-", "pause", "page:clock"}},
      {"clock", {}, std::nullopt},
  };
  auto got = ParsePageActions(pages);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  // One result per page, in the order the pages were given.
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0],
            (PageActions{{K::Volume, 5, {}}, {K::Volume, -5, {}}, {K::Pause, 0, {}}, {K::Page, 0, "clock"}}));
  EXPECT_EQ((*got)[1], PageActions{});

  pages[1].Action = config::PageAction{std::nullopt, std::nullopt, std::nullopt, "volume++"};
  got = ParsePageActions(pages);
  ASSERT_FALSE(got.has_value());
  // The fourth slot is reported under the key rotary_hold.
  EXPECT_EQ(got.error().Message(), "page \"clock\": rotary_hold: unknown action \"volume++\"");

  pages[0].Action->RotaryCW = "page:radio";
  // Both pages now hold a bad action, and the error names main. Pages are checked in order and the
  // first failure is the one returned.
  got = ParsePageActions(pages);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "page \"main\": rotary_cw: no page \"radio\"");
}

// Six steps of 5, 15 ms apart, end at 75 ms. They share the window the first step opened, so the
// deadline stays at t0+100ms and the flush there returns 30. After a flush nothing is pending and
// the deadline goes back to max.
TEST(VolumeMerger, BurstIsOneCommand) {
  VolumeMerger merger;
  const VolumeMerger::Clock::time_point t0{1s};
  EXPECT_EQ(merger.Deadline(), VolumeMerger::Clock::time_point::max());
  for (int i = 0; i < 6; ++i) merger.Add(5, t0 + i * 15ms);
  EXPECT_EQ(merger.Deadline(), t0 + 100ms);
  EXPECT_EQ(merger.Flush(t0 + 99ms), std::nullopt);
  EXPECT_EQ(merger.Flush(t0 + 100ms), 30);
  EXPECT_EQ(merger.Deadline(), VolumeMerger::Clock::time_point::max());
  EXPECT_EQ(merger.Flush(t0 + 200ms), std::nullopt);

  // The next turn starts a new burst with its own window.
  merger.Add(-2, t0 + 300ms);
  EXPECT_EQ(merger.Deadline(), t0 + 400ms);
  EXPECT_EQ(merger.Flush(t0 + 400ms), -2);

  // Steps that cancel out send nothing.
  merger.Add(5, t0 + 500ms);
  merger.Add(-5, t0 + 510ms);
  // +5 and -5 sum to 0, which Flush reports as nothing to send; the window is closed all the same.
  EXPECT_EQ(merger.Flush(t0 + 600ms), std::nullopt);
  EXPECT_EQ(merger.Deadline(), VolumeMerger::Clock::time_point::max());
}

}  // namespace
}  // namespace input
