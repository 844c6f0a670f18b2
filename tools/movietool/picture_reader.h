// The pictures `new` makes a movie of, decoded a few files ahead on worker threads while the
// runtime compresses the current one, and handed out in the order given.
#ifndef MOVIETOOL_PICTURE_READER_H
#define MOVIETOOL_PICTURE_READER_H

#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orva/host.h"

namespace movietool {

class PictureReader {
 public:
  PictureReader(orva::Runtime& runtime, std::vector<std::string> files);
  ~PictureReader();
  PictureReader(const PictureReader&) = delete;
  PictureReader& operator=(const PictureReader&) = delete;

  // The next file's Picture. Throws Failure naming the file when it is no picture.
  orva::Ref next();

 private:
  void work();

  orva::Runtime& runtime_;
  const std::vector<std::string> files_;
  std::size_t handedOut_ = 0;  // files next() has returned
  std::size_t claimed_ = 0;    // files a worker has started on
  bool stopping_ = false;
  // Decoded files by index; nullopt where the file did not decode here (a picture file, or
  // no picture), which next() then reads on the runtime's thread for its Picture or its error.
  std::map<std::size_t, std::optional<orva::PictureImage>> ready_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> workers_;
};

}  // namespace movietool

#endif
