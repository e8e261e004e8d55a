// The run-wide memory budget: who waits, in which order, what a request
// larger than the budget gets, how sizes are read from the command line and
// the settings file, and that a run hands one budget to all its files.
//
// Waiting is observed through MemoryBudget::wait_until_waiting, never by
// sleeping: a worker counted as waiting is blocked until the budget changes.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "conversion/conversion_run.h"
#include "conversion/memory_budget.h"
#include "settings/settings_store.h"
#include "support/run_support.h"

namespace {

using velmora::MemoryBudget;

struct WaitCase {
  const char* name;
  std::uint64_t total;
  std::vector<std::uint64_t> held;  // reservations the main thread holds first
  std::uint64_t request;
  bool waits;             // the request must wait for the holdings to go
  std::uint64_t granted;  // what the request then holds
};

class BudgetWaits : public ::testing::TestWithParam<WaitCase> {};

TEST_P(BudgetWaits, ARequestWaitsExactlyWhenItDoesNotFit) {
  const WaitCase& c = GetParam();
  MemoryBudget budget(c.total);
  std::vector<MemoryBudget::Reservation> holdings;
  for (std::uint64_t bytes : c.held) holdings.push_back(budget.reserve(bytes));

  std::uint64_t held_before = 0;
  for (std::uint64_t bytes : c.held) held_before += std::min(bytes, c.total);

  std::atomic<bool> granted{false};
  std::uint64_t granted_bytes = 0, held_then = 0;
  std::thread worker([&] {
    MemoryBudget::Reservation r = budget.reserve(c.request);
    granted_bytes = r.bytes();
    held_then = budget.held();
    granted = true;
  });
  if (c.waits) {
    budget.wait_until_waiting(1);
    EXPECT_FALSE(granted.load()) << "the request was served while the budget was full";
    holdings.clear();  // gives everything back
  }
  worker.join();
  EXPECT_TRUE(granted.load());
  EXPECT_EQ(granted_bytes, c.granted);
  // A waiting request is served as soon as enough is given back, which may
  // be before the last holding goes, so only the bounds are certain then.
  if (c.waits) {
    EXPECT_GE(held_then, c.granted);
    EXPECT_LE(held_then, c.total);
  } else {
    EXPECT_EQ(held_then, held_before + c.granted);
  }
  holdings.clear();
  EXPECT_EQ(budget.held(), 0u) << "every reservation gives its bytes back when it ends";
  EXPECT_EQ(budget.waiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BudgetWaits,
    ::testing::Values(WaitCase{"FitsBesideOthers", 100, {60}, 40, false, 40},
                      WaitCase{"OneByteTooMany", 100, {60}, 41, true, 41},
                      WaitCase{"FullBudgetAndOneByte", 100, {50, 50}, 1, true, 1},
                      WaitCase{
                          "LargerThanTheBudgetWaitsForEveryoneElse", 100, {10}, 150, true, 100},
                      WaitCase{"LargerThanTheBudgetAloneHoldsAllOfIt", 100, {}, 150, false, 100},
                      WaitCase{"NothingNeededNeverWaits", 100, {100}, 0, false, 0}),
    [](const ::testing::TestParamInfo<WaitCase>& param_info) {
      return std::string(param_info.param.name);
    });

TEST(MemoryBudget, RequestsAreServedInArrivalOrderSoALargeOneIsNotPassedOver) {
  MemoryBudget budget(100);
  std::optional<MemoryBudget::Reservation> first = budget.reserve(80);
  std::vector<int> order;
  std::mutex order_mutex;
  auto note = [&](int who) {
    std::lock_guard lock(order_mutex);
    order.push_back(who);
  };
  std::promise<void> large_granted, large_may_finish;
  std::thread large([&] {
    MemoryBudget::Reservation r = budget.reserve(500);  // more than the budget
    note(1);
    EXPECT_EQ(r.bytes(), 100u);
    EXPECT_EQ(budget.held(), 100u) << "a file too large for the budget runs alone";
    large_granted.set_value();
    large_may_finish.get_future().wait();
  });
  budget.wait_until_waiting(1);
  // Would fit beside the 80 held now, but arrives after the large request.
  std::thread small([&] {
    MemoryBudget::Reservation r = budget.reserve(10);
    note(2);
  });
  budget.wait_until_waiting(2);
  {
    std::lock_guard lock(order_mutex);
    EXPECT_TRUE(order.empty());
  }
  first.reset();
  // The large request now runs alone, holding everything; the small one
  // keeps waiting for it.
  large_granted.get_future().wait();
  EXPECT_EQ(budget.waiting(), 1u);
  {
    std::lock_guard lock(order_mutex);
    EXPECT_EQ(order, (std::vector<int>{1}));
  }
  large_may_finish.set_value();
  large.join();
  small.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(budget.held(), 0u);
}

TEST(MemoryBudget, AMovedReservationGivesItsBytesBackOnce) {
  MemoryBudget budget(100);
  MemoryBudget::Reservation a = budget.reserve(30);
  MemoryBudget::Reservation b = std::move(a);
  EXPECT_EQ(a.bytes(), 0u);
  EXPECT_EQ(b.bytes(), 30u);
  a.release();
  EXPECT_EQ(budget.held(), 30u);
  MemoryBudget::Reservation c = budget.reserve(20);
  c = std::move(b);  // c's own 20 go back, b's 30 move over
  EXPECT_EQ(budget.held(), 30u);
  c.release();
  EXPECT_EQ(budget.held(), 0u);
}

TEST(MemoryBudget, TheDefaultIsHalfTheMemoryAndAtMostFourGiB) {
  const std::uint64_t d = velmora::default_memory_budget();
  EXPECT_GE(d, std::uint64_t{64} << 20);
  EXPECT_LE(d, std::uint64_t{4} << 30);
  EXPECT_EQ(velmora::memory_budget_for(0), d);
  EXPECT_EQ(velmora::memory_budget_for(12345), 12345u);
}

struct SizeCase {
  const char* text;
  std::optional<std::uint64_t> bytes;
};

// What --memory-limit takes, as its help and the README define it, and
// nothing else: the parser once took "0" (the default, no limit at all),
// "512MB", bare numbers and fractions.
TEST(MemoryBudget, SizesAreWholeNumbersWithABinaryUnitAndNothingElse) {
  constexpr std::uint64_t M = std::uint64_t{1} << 20;
  const SizeCase cases[] = {
      {"512M", 512 * M},
      {"2G", 2048 * M},
      {"1048576K", 1024 * M},
      {"2g", 2048 * M},
      {"1k", 1024},
      {"1T", 1024 * 1024 * M},
      {"1024T", std::uint64_t{1} << 50},
      {"0512M", 512 * M},
      {"0", std::nullopt},
      {"0G", std::nullopt},
      {"64", std::nullopt},
      {"512MB", std::nullopt},
      {"800MiB", std::nullopt},
      {"4096B", std::nullopt},
      {"1.5G", std::nullopt},
      {" 3G", std::nullopt},
      {"3G ", std::nullopt},
      {"2 G", std::nullopt},
      {"+2G", std::nullopt},
      {"-1G", std::nullopt},
      {"", std::nullopt},
      {"G", std::nullopt},
      {"12X", std::nullopt},
      {"1e3M", std::nullopt},
      {"1025T", std::nullopt},
      {"1P", std::nullopt},
      {"18446744073709551616K", std::nullopt},
      {"2GG", std::nullopt},
  };
  for (const SizeCase& c : cases)
    EXPECT_EQ(velmora::parse_memory_size(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(MemoryBudget, TheSettingsKeyIsOptionalAndReadLikeTheOthers) {
  struct KeyCase {
    const char* json;
    int megabytes;
  };
  const KeyCase cases[] = {
      {R"({})", 0},  // files from before the key existed
      {R"({"memory_limit_mb": 2048})", 2048},
      {R"({"memory_limit_mb": 0})", 0},
      {R"({"memory_limit_mb": "2048"})", 0},  // wrong type: as if absent
      {R"({"memory_limit_mb": -5})", 0},
      {R"({"memory_limit_mb": 99999999999})", 0},
      {R"({"memory_limit_mb": 1.5})", 0},
  };
  for (const KeyCase& c : cases) {
    const velmora::Settings s =
        velmora::read_settings(velmora::SettingsRecord::parse(c.json), "/data");
    EXPECT_EQ(s.memory_limit_mb, c.megabytes) << c.json;
  }
  // The defaults written to a new file stay the 20 keys they were.
  EXPECT_FALSE(velmora::default_settings("/data").contains("memory_limit_mb"));
}

TEST(MemoryBudget, ARunHandsOneBudgetOfItsLimitToEveryFile) {
  struct RunCase {
    std::uint64_t limit;
    int threads;
  };
  for (const RunCase& c : {RunCase{123u << 20, 1}, RunCase{123u << 20, 2}, RunCase{0, 2}}) {
    velmora::JobSnapshot job;
    for (int i = 0; i < 6; ++i) job.files.push_back("/in/f" + std::to_string(i) + ".png");
    job.output_folder = "/out";
    job.input_base = "/in";
    job.thread_count = c.threads;
    job.memory_limit = c.limit;
    std::mutex mutex;
    std::set<const MemoryBudget*> seen;
    std::uint64_t total = 0;
    const velmora::FileConverter convert = [&](const std::filesystem::path&,
                                               const velmora::ConvertOptions& o,
                                               std::vector<std::string>&) {
      std::lock_guard lock(mutex);
      seen.insert(o.memory_budget);
      if (o.memory_budget) total = o.memory_budget->total();
      return velmora::Outcome::Converted;
    };
    velmora::testing::RecordingSink sink;
    std::atomic<bool> cancelled{false};
    velmora::ConversionLog log;
    const velmora::RunResult result =
        velmora::conversion_worker(job, sink, cancelled, log, convert);
    EXPECT_EQ(result.converted, 6);
    ASSERT_EQ(seen.size(), 1u) << "threads " << c.threads;
    EXPECT_NE(*seen.begin(), nullptr);
    EXPECT_EQ(total, c.limit ? c.limit : velmora::default_memory_budget());
  }
}

TEST(MemoryBudget, TheWindowsSnapshotTakesTheLimitFromTheSettings) {
  velmora::Settings settings;
  settings.memory_limit_mb = 768;
  const velmora::JobSnapshot job =
      velmora::build_job_snapshot({"/in/a.png"}, velmora::JobControls{}, settings);
  EXPECT_EQ(job.memory_limit, std::uint64_t{768} << 20);
}

}  // namespace
