#include "container/Flatten.h"

#include <algorithm>

#include "container/AudioConfig.h"
#include "container/DataReferences.h"
#include "container/FileTypes.h"
#include "container/MovieAtom.h"
#include "container/MovieFile.h"
#include "model/FlattenOrder.h"

namespace qt::container {

namespace {

uint32_t sourceIndex(std::vector<FlattenSource>& sources, const model::DataReference& ref) {
  for (uint32_t i = 0; i < sources.size(); ++i) {
    if (ref.isSelf() ? sources[i].self : (!sources[i].self && sources[i].reference == ref)) return i;
  }
  sources.push_back(FlattenSource{ref.isSelf(), ref.isSelf() ? model::DataReference{} : ref});
  return static_cast<uint32_t>(sources.size() - 1);
}

// A description's bytes with the header's data reference index (bytes 14-15) cleared.
std::vector<uint8_t> withoutIndex(const model::SampleDescription& d) {
  std::vector<uint8_t> bytes = d.bytes;
  if (bytes.size() >= 16) bytes[14] = bytes[15] = 0;
  return bytes;
}

// Material pasted from another file came with its own copy of a description, which
// differed only in its data reference (its index, or the header bytes that held it), or
// (another encode of the same AAC format) in the bit rates its 'esds' states. In one file
// they are one description again: readers that take one description per track (ffmpeg among
// them) cannot decode a track that changes between equal ones. The first keeps its bytes.
void mergeEqualDescriptions(model::Media& media) {
  std::vector<model::SampleDescription> unique;
  std::vector<uint32_t> renumbered(media.descriptions.size() + 1, 0);
  for (size_t i = 0; i < media.descriptions.size(); ++i) {
    const model::SampleDescription& d = media.descriptions[i];
    auto same = std::find_if(unique.begin(), unique.end(), [&](const model::SampleDescription& u) {
      return model::sameDescription(u, d) || (u.format == d.format && u.dataRefIndex == d.dataRefIndex &&
                                              sameForDecoding(withoutIndex(u), withoutIndex(d)));
    });
    if (same == unique.end()) same = unique.insert(unique.end(), media.descriptions[i]);
    renumbered[i + 1] = static_cast<uint32_t>(same - unique.begin() + 1);
  }
  if (unique.size() == media.descriptions.size()) return;
  model::SampleTableData tables = media.samples.tables();
  for (model::SampleToChunkEntry& entry : tables.sampleToChunk)
    if (entry.descriptionIndex < renumbered.size()) entry.descriptionIndex = renumbered[entry.descriptionIndex];
  model::SampleTable merged;
  if (!merged.assign(tables, static_cast<uint32_t>(unique.size()), nullptr)) return;
  media.samples = std::move(merged);
  media.descriptions = std::move(unique);
}

void makeSelfContained(model::Movie& movie) {
  for (auto& track : movie.tracks) {
    model::Media& media = track->media;
    media.dataReferences.assign(1, makeSelfReference());
    for (model::SampleDescription& d : media.descriptions) d.dataRefIndex = 1;
    mergeEqualDescriptions(media);
    media.hasDataHandler = true;
    media.dataHandler.componentType = model::kDataHandlerType;
    media.dataHandler.subtype = model::kAliasDataRefType;
    if (media.dataHandler.name.empty()) media.dataHandler.name = "Alias Data Handler";
  }
}

}  // namespace

Outcome planFlatten(const model::Movie& movie, MoviePlacement placement, FlattenPlan& plan,
                    const std::string& destination) {
  FlattenPlan out;
  const std::vector<model::ChunkPlacement> order = model::chunksInPlaybackOrder(movie);
  std::vector<uint64_t> relative(order.size());
  uint64_t total = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    const model::ChunkPlacement& p = order[i];
    const model::DataReference* ref = movie.tracks[p.trackIndex]->media.dataReference(p.dataRefIndex);
    if (!ref) return {Status::badDataRefIndex, "a chunk whose description names no data reference"};
    const uint32_t source = sourceIndex(out.sources, *ref);
    relative[i] = total;
    FlattenBlock* last = out.blocks.empty() ? nullptr : &out.blocks.back();
    if (last && last->source == source && last->sourceOffset + last->size == p.sourceOffset)
      last->size += p.size;
    else if (p.size > 0)
      out.blocks.push_back(FlattenBlock{source, p.sourceOffset, p.size, total});
    total += p.size;
  }

  out.movie = movie;
  makeSelfContained(out.movie);
  out.movie.fileType = fileTypeForWriting(out.movie, destination);
  const std::vector<uint8_t> fileType = fileTypeAtom(out.movie.fileType);
  const std::vector<uint8_t> mediaHeader = mediaDataHeader(total);
  auto placeChunks = [&](uint64_t base) {
    for (size_t i = 0; i < order.size(); ++i)
      out.movie.tracks[order[i].trackIndex]->media.samples.setChunkOffset(order[i].chunk, base + relative[i]);
  };

  uint64_t base = fileType.size() + mediaHeader.size();
  if (placement == MoviePlacement::AfterMediaData) {
    placeChunks(base);
    out.tail = serializeMovieAtom(out.movie);
    out.head = fileType;
  } else {
    // The movie atom's size depends on the offsets (32 or 64 bits each), which depend on its
    // size; it only grows from one round to the next, so this settles within a few rounds.
    std::vector<uint8_t> movieAtom;
    size_t movieSize = 0;
    for (int round = 0; round < 8; ++round) {
      base = fileType.size() + movieSize + mediaHeader.size();
      placeChunks(base);
      movieAtom = serializeMovieAtom(out.movie);
      if (movieAtom.size() == movieSize) break;
      movieSize = movieAtom.size();
    }
    if (movieAtom.size() != movieSize) return {Status::paramErr, "the movie atom's size did not settle"};
    out.head = fileType;
    out.head.insert(out.head.end(), movieAtom.begin(), movieAtom.end());
  }
  out.head.insert(out.head.end(), mediaHeader.begin(), mediaHeader.end());
  for (FlattenBlock& b : out.blocks) b.destinationOffset += base;
  out.fileSize = out.head.size() + total + out.tail.size();
  plan = std::move(out);
  return {};
}

}  // namespace qt::container
