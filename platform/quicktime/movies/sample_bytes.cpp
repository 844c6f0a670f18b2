/*
 * Fetches a sample's stored bytes by going from the sample table to its description, on to the
 * data reference and then to the file; a missing link gives false.
 */
#include "movies/sample_bytes.h"

#include <string>

#include "container/DataReferences.h"
#include "container/FileIO.h"

namespace qt::movies {

bool ReadSampleBytes(const MovieRecord& movie, const model::Track& track, uint32_t index, std::vector<uint8_t>& bytes) {
  const model::SampleTable& samples = track.media.samples;
  if (index >= samples.sampleCount()) return false;
  const model::SampleDescription* description = track.media.description(samples.descriptionIndex(index));
  if (description == nullptr) return false;
  const model::DataReference* reference = track.media.dataReference(description->dataRefIndex);
  if (reference == nullptr) return false;
  std::string path = movie.homePath;
  if (!reference->isSelf()) {
    container::ResolvedReference resolved;
    // A movie with no file of its own resolves references against the current directory.
    const std::string folder = movie.homePath.empty() ? std::string(".") : container::folderOf(movie.homePath);
    if (!container::resolveDataReference(*reference, folder, resolved)) return false;
    path = resolved.path;
  }
  // A self reference in a movie without a home file has nothing to open.
  if (path.empty()) return false;
  container::RandomAccessFile file;
  if (!container::RandomAccessFile::open(path, container::RandomAccessFile::Mode::Read, file)) return false;
  try {
    bytes.resize(samples.size(index));
  } catch (...) {
    return false;
  }
  // An empty sample succeeds without a read.
  return bytes.empty() || static_cast<bool>(file.readAt(samples.offset(index), bytes.data(), bytes.size()));
}

}  // namespace qt::movies
