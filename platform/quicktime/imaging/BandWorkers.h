// A few threads that take bands of one frame's rows at once. Each call must hand back its
// frame, so the bands of one frame are what there is to share out; the threads live as long
// as their owner and wait between frames, so a frame costs no thread start and no memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace qt::imaging {

class BandWorkers {
 public:
  using Job = void (*)(void* context, int32_t band);

  // `threads` counts the calling thread too: 1 runs every band on the caller.
  explicit BandWorkers(int32_t threads);
  ~BandWorkers();
  BandWorkers(const BandWorkers&) = delete;
  BandWorkers& operator=(const BandWorkers&) = delete;

  int32_t threads() const { return static_cast<int32_t>(threads_.size()) + 1; }

  // Runs job(context, band) for every band in [0, bands), the caller taking its share;
  // returns once all are done. Jobs must not throw.
  void run(Job job, void* context, int32_t bands);

  // What a frame's conversion is worth sharing with: the cores there are, to a few.
  static int32_t usefulThreads();

 private:
  void work();
  // Takes bands until none is left; the lock is held on entry and on return.
  void takeBands(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable finished_;
  Job job_ = nullptr;
  void* context_ = nullptr;
  int32_t bands_ = 0;
  int32_t nextBand_ = 0;
  int32_t unfinished_ = 0;
  uint64_t generation_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qt::imaging
