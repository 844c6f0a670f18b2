// RandomAccessFile::copyFrom from a sparse file: the bytes arrive as they are, holes as zeros;
// past the destination's end the holes stay holes, and bytes the destination already has
// are overwritten, zeros included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "container/FileIO.h"
#include "support/SparseMovie.h"
#include "support/TestSupport.h"

namespace qt::container::test {
namespace {

constexpr uint64_t kMiB = 1 << 20;

std::vector<uint8_t> bytesAt(const RandomAccessFile& file, uint64_t offset, size_t n) {
  std::vector<uint8_t> bytes(n);
  EXPECT_TRUE(file.readAt(offset, bytes.data(), n).ok());
  return bytes;
}

TEST(FileCopy, HolesOfASparseSourceStayHolesPastTheEnd) {
  ScratchFolder folder;
  // data | hole | data | hole to the end: 16 MiB long, 128 KiB of it stored
  const std::string sourcePath = folder.file("sparse");
  writeFile(sourcePath, std::vector<uint8_t>(64 * 1024, 'a'));
  RandomAccessFile source;
  ASSERT_TRUE(RandomAccessFile::open(sourcePath, RandomAccessFile::Mode::ReadWrite, source).ok());
  ASSERT_TRUE(source.writeAt(8 * kMiB, std::vector<uint8_t>(64 * 1024, 'b').data(), 64 * 1024).ok());
  const uint64_t sourceSize = 16 * kMiB;
  const uint8_t zero = 0;  // written last, so that the file ends in a hole but for one byte
  ASSERT_TRUE(source.writeAt(sourceSize - 1, &zero, 1).ok());

  struct Case {
    const char* name;
    uint64_t filled;  // bytes of 0xFF the destination holds before the copy
    uint64_t at;      // where the copy goes
  };
  for (const Case& c : {Case{"into an empty file", 0, 0}, Case{"after a head", 0, 100},
                        Case{"over bytes there", 12 * kMiB, 100}}) {
    SCOPED_TRACE(c.name);
    RandomAccessFile destination;
    std::string path;
    ASSERT_TRUE(RandomAccessFile::createBeside(folder.file("copy"), destination, path).ok());
    if (c.at > 0 || c.filled > 0) {
      const std::vector<uint8_t> fill(static_cast<size_t>(std::max(c.filled, c.at)), 0xFF);
      ASSERT_TRUE(destination.writeAt(0, fill.data(), fill.size()).ok());
    }
    ASSERT_TRUE(destination.copyFrom(source, 0, c.at, sourceSize).ok());
    uint64_t size = 0;
    ASSERT_TRUE(destination.size(size).ok());
    EXPECT_EQ(size, c.at + sourceSize);
    for (uint64_t offset = 0; offset < sourceSize; offset += kMiB) {
      SCOPED_TRACE(offset);
      ASSERT_EQ(bytesAt(destination, c.at + offset, kMiB), bytesAt(source, offset, kMiB));
    }
    EXPECT_LT(diskUsage(path), std::max(c.filled, c.at) + 2 * kMiB) << "holes past the end were written out";
    EXPECT_EQ(destination.copyFrom(source, sourceSize - 10, c.at, 11).status, Status::eofErr);
    removeFile(path);
  }
}

// The kernel copies runs whose offsets line up; other runs go through a buffer of 1 MiB that
// a thread keeps from one copy to the next. Runs longer than the buffer and not a multiple of
// it, at offsets that line up and at ones that do not (a flattened movie's media move by its
// header's length), arrive byte for byte, and nothing past the run changes.
TEST(FileCopy, DenseRunsArriveWhateverTheirOffsets) {
  ScratchFolder folder;
  std::vector<uint8_t> bytes(3 * kMiB + 12345);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 4099);
  const std::string sourcePath = folder.file("dense");
  writeFile(sourcePath, bytes);
  RandomAccessFile source;
  ASSERT_TRUE(RandomAccessFile::open(sourcePath, RandomAccessFile::Mode::Read, source).ok());

  struct Case {
    const char* name;
    uint64_t from;
    uint64_t at;
    uint64_t n;
  };
  const uint64_t all = bytes.size();
  for (const Case& c : {Case{"lined up", 36, 36 + 64 * 1024, all - 36}, Case{"moved back by 8", 36, 28, all - 36},
                        Case{"moved on by a page", 0, 4096, all}, Case{"a middle part", kMiB + 1, 5, kMiB + 3},
                        Case{"moved back by 8 again", 36, 28, all - 36}}) {
    SCOPED_TRACE(c.name);
    RandomAccessFile destination;
    std::string path;
    ASSERT_TRUE(RandomAccessFile::createBeside(folder.file("copy"), destination, path).ok());
    const std::vector<uint8_t> fill(static_cast<size_t>(c.at + c.n + 100), 0xEE);
    ASSERT_TRUE(destination.writeAt(0, fill.data(), fill.size()).ok());
    ASSERT_TRUE(destination.copyFrom(source, c.from, c.at, c.n).ok());
    uint64_t size = 0;
    ASSERT_TRUE(destination.size(size).ok());
    EXPECT_EQ(size, fill.size());
    std::vector<uint8_t> expected = fill;
    std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(c.from), bytes.begin() + static_cast<std::ptrdiff_t>(c.from + c.n),
              expected.begin() + static_cast<std::ptrdiff_t>(c.at));
    EXPECT_TRUE(bytesAt(destination, 0, expected.size()) == expected) << "bytes differ";
    removeFile(path);
  }
}

}  // namespace
}  // namespace qt::container::test
