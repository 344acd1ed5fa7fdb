#include "updates/schedule.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using shell::updates::check_interval;
using shell::updates::UpdateState;

constexpr std::int64_t day = 24 * 60 * 60;
constexpr std::int64_t t0 = 1767528000;  // a Monday, noon UTC

TEST(UpdateSchedule, WaitsADayAfterTheLastCheckAndTheLastLater) {
  struct Case {
    const char* name;
    UpdateState state;
    std::int64_t now;
    std::int64_t wait;
  };
  const std::vector<Case> cases = {
      {"never checked", {}, t0, 0},
      {"just checked", {t0, {}, {}}, t0, day},
      {"checked an hour ago", {t0, {}, {}}, t0 + 3600, day - 3600},
      {"checked a second short of a day ago", {t0, {}, {}}, t0 + day - 1, 1},
      {"checked a day ago", {t0, {}, {}}, t0 + day, 0},
      {"checked a week ago", {t0, {}, {}}, t0 + 7 * day, 0},
      {"later after the check", {t0, t0 + 8 * 3600, {}}, t0 + day, 8 * 3600},
      {"later a day ago, checked since", {t0 + 3600, t0, {}}, t0 + day, 3600},
      {"later only", {{}, t0, {}}, t0 + 60, day - 60},
      {"clock put back an hour", {t0, {}, {}}, t0 - 3600, day},
      {"clock put back a year", {t0, {}, {}}, t0 - 365 * day, day},
      {"later in the future", {t0 - day, t0 + 3600, {}}, t0, day},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::updates::seconds_until_due(c.state, c.now), c.wait) << c.name;
  }
  EXPECT_EQ(check_interval, day);
}

TEST(UpdateState, RoundTripsThroughItsText) {
  for (const UpdateState& state : std::vector<UpdateState>{
           {}, {t0, {}, {}}, {t0, t0 + 5, {}}, {{}, {}, 1767000000u}, {t0, t0 + 5, 1767000000u}}) {
    EXPECT_EQ(shell::updates::parse_update_state(shell::updates::format_update_state(state)),
              state);
  }
  EXPECT_EQ(shell::updates::format_update_state({t0, {}, 17u}),
            "kringwijzer-updates 1\nlast-check 1767528000\nnewest-feed 17\n");
}

TEST(UpdateState, TakesOnlyWhatItWrote) {
  struct Case {
    const char* name;
    std::string text;
    UpdateState state;
  };
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"another first line", "kringwijzer-updates 2\nlast-check 5\n", {}},
      {"no first line", "last-check 5\n", {}},
      {"cut short", "kringwijzer-updates 1\nlast-check 5\nlater 6", {5, {}, {}}},
      {"negative", "kringwijzer-updates 1\nlast-check -5\n", {}},
      {"leading zero", "kringwijzer-updates 1\nlast-check 05\n", {}},
      {"not a number", "kringwijzer-updates 1\nlast-check 5x\nlater 7\n", {{}, 7, {}}},
      {"too large", "kringwijzer-updates 1\nlast-check 99999999999999999999\n", {}},
      {"unknown name", "kringwijzer-updates 1\nnext 5\nnewest-feed 9\n", {{}, {}, 9u}},
      {"larger than ours", "kringwijzer-updates 1\nlast-check 5\n" + std::string(5000, '\n'), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::updates::parse_update_state(c.text), c.state) << c.name;
  }
}

}  // namespace
