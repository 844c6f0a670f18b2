/*
 * Replaces the program's global new and delete with malloc and free, and tallies requests while a
 * flag is on. The flag and the tallies are atomics shared by all threads, so allocations made by
 * other threads between start and stop are counted too. Start clears the tallies, so measurements
 * cannot be nested.
 */
#include "support/CountingAllocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> gCounting{false};
std::atomic<std::size_t> gAllocations{0};
std::atomic<std::size_t> gLargestAllocation{0};

void* countedAllocation(std::size_t size) noexcept {
  if (gCounting.load(std::memory_order_relaxed)) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    std::size_t seen = gLargestAllocation.load(std::memory_order_relaxed);
    // A failed exchange reloads the current maximum into seen, so the loop ends once this size is
    // stored or another thread has stored one at least as large.
    while (size > seen && !gLargestAllocation.compare_exchange_weak(seen, size)) {
    }
  }
  // malloc(0) may return null, which the throwing form would report as out of memory, so an empty
  // request takes one byte.
  return std::malloc(size ? size : 1);
}

}  // namespace

namespace qt::test {

void StartCountingAllocations() {
  gAllocations = 0;
  gLargestAllocation = 0;
  gCounting = true;
}

AllocationCount StopCountingAllocations() {
  gCounting = false;
  return {gAllocations.load(), gLargestAllocation.load()};
}

}  // namespace qt::test

// Every form the code under test uses: pixel buffers come from the nothrow array form.
void* operator new(std::size_t size) {
  if (void* p = countedAllocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAllocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
