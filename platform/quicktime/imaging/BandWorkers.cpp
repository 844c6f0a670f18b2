#include "imaging/BandWorkers.h"

#include <algorithm>

namespace qt::imaging {

BandWorkers::BandWorkers(int32_t threads) {
  for (int32_t i = 1; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

BandWorkers::~BandWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  started_.notify_all();
  for (std::thread& t : threads_) t.join();
}

int32_t BandWorkers::usefulThreads() {
  // Past a few threads a 640x480 frame's bands grow too thin to repay the hand-over.
  constexpr int32_t kMostUseful = 4;
  return std::clamp(static_cast<int32_t>(std::thread::hardware_concurrency()), int32_t{1}, kMostUseful);
}

void BandWorkers::run(Job job, void* context, int32_t bands) {
  if (threads_.empty() || bands <= 1) {
    for (int32_t band = 0; band < bands; ++band) job(context, band);
    return;
  }
  std::unique_lock lock(mutex_);
  job_ = job;
  context_ = context;
  bands_ = bands;
  nextBand_ = 0;
  unfinished_ = bands;
  ++generation_;
  started_.notify_all();
  takeBands(lock);
  finished_.wait(lock, [this] { return unfinished_ == 0; });
  job_ = nullptr;
  context_ = nullptr;
}

void BandWorkers::takeBands(std::unique_lock<std::mutex>& lock) {
  while (nextBand_ < bands_) {
    const int32_t band = nextBand_++;
    const Job job = job_;
    void* context = context_;
    lock.unlock();
    job(context, band);
    lock.lock();
    if (--unfinished_ == 0) finished_.notify_all();
  }
}

void BandWorkers::work() {
  std::unique_lock lock(mutex_);
  // A thread that starts late still takes part in the frame in hand, if bands are left.
  uint64_t seen = 0;
  for (;;) {
    started_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    takeBands(lock);
  }
}

}  // namespace qt::imaging
