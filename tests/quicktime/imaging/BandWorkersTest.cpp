// The threads a frame's conversion shares its rows with: every band runs once per call,
// all of them before the call returns, on however many threads, call after call.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "imaging/BandWorkers.h"

namespace qt::imaging {
namespace {

struct Tally {
  std::vector<std::atomic<int>> runs;
  std::mutex mutex;
  std::set<std::thread::id> threads;
  explicit Tally(int32_t bands) : runs(static_cast<size_t>(bands)) {}
};

void countBand(void* context, int32_t band) {
  auto& tally = *static_cast<Tally*>(context);
  tally.runs[static_cast<size_t>(band)].fetch_add(1);
  // Long enough that the other threads reach the frame before the caller has done it all.
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  std::lock_guard lock(tally.mutex);
  tally.threads.insert(std::this_thread::get_id());
}

TEST(BandWorkers, EveryBandRunsOnceBeforeTheCallReturns) {
  const struct {
    int32_t threads, bands;
  } cases[] = {{1, 5}, {2, 1}, {2, 2}, {4, 3}, {4, 4}, {4, 15}, {3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.bands) + " bands");
    BandWorkers workers(c.threads);
    EXPECT_EQ(workers.threads(), c.threads);
    // Several frames in a row: each call must start the threads afresh, not replay the last.
    for (int frame = 0; frame < 20; ++frame) {
      Tally tally(c.bands);
      workers.run(&countBand, &tally, c.bands);
      for (int32_t band = 0; band < c.bands; ++band) ASSERT_EQ(tally.runs[static_cast<size_t>(band)].load(), 1) << "band " << band;
      if (c.threads == 1 || c.bands == 1) {
        // Nothing to share: the caller runs it all and wakes no thread.
        EXPECT_LE(tally.threads.size(), 1u);
        if (!tally.threads.empty()) {
          EXPECT_EQ(*tally.threads.begin(), std::this_thread::get_id());
        }
      }
      EXPECT_LE(tally.threads.size(), static_cast<size_t>(c.threads));
    }
  }
}

// A frame of many bands on several threads is shared: the bands do not all land on the
// caller, or the threads would cost without helping.
TEST(BandWorkers, ManyBandsSpreadOverTheThreads) {
  BandWorkers workers(4);
  size_t mostThreads = 0;
  for (int frame = 0; frame < 20; ++frame) {
    Tally tally(32);
    workers.run(&countBand, &tally, 32);
    mostThreads = std::max(mostThreads, tally.threads.size());
  }
  EXPECT_GE(mostThreads, 2u);
}

}  // namespace
}  // namespace qt::imaging
