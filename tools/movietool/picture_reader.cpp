#include "picture_reader.h"

#include <algorithm>
#include <utility>

#include "cli.h"

namespace movietool {

namespace {

// Decoding a 640x480 PNG takes about as long as compressing it, so two workers keep the
// compressor fed; the window bounds what waits in memory to a few frames.
constexpr unsigned kWorkers = 2;
constexpr std::size_t kWindow = 2 * kWorkers + 1;

}  // namespace

PictureReader::PictureReader(orva::Runtime& runtime, std::vector<std::string> files)
    : runtime_(runtime), files_(std::move(files)) {
  // One picture gains nothing from a thread.
  if (files_.size() < 2) return;
  const unsigned count = std::min<unsigned>(kWorkers, std::max(1u, std::thread::hardware_concurrency()));
  for (unsigned n = 0; n < count; ++n) workers_.emplace_back([this] { work(); });
}

PictureReader::~PictureReader() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void PictureReader::work() {
  for (;;) {
    std::size_t index;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || claimed_ >= files_.size() || claimed_ < handedOut_ + kWindow; });
      if (stopping_ || claimed_ >= files_.size()) return;
      index = claimed_++;
    }
    std::optional<orva::PictureImage> image;
    try {
      image = orva::Runtime::decodeImageFile(files_[index]);
    } catch (const std::exception&) {
      // Left to next(): it reads the file again for its Picture or its own error.
    }
    {
      std::lock_guard lock(mutex_);
      ready_.emplace(index, std::move(image));
    }
    changed_.notify_all();
  }
}

orva::Ref PictureReader::next() {
  const std::size_t index = handedOut_;
  const std::string& file = files_.at(index);
  std::optional<orva::PictureImage> image;
  if (!workers_.empty()) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_.count(index) != 0; });
    image = std::move(ready_.at(index));
    ready_.erase(index);
    ++handedOut_;
  } else {
    ++handedOut_;
  }
  changed_.notify_all();
  try {
    return image ? runtime_.pictureFromPixels(*image) : runtime_.pictureFromFile(file);
  } catch (const orva::Error& error) {
    throw Failure(file + ": not a picture that can be read (" + error.what() + ")");
  }
}

}  // namespace movietool
