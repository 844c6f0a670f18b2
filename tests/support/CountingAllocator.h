// Counts what the replaced global operator new hands out while counting is on, across the
// whole test program. A test binary that links CountingAllocator.cpp gets the replacement.
#pragma once

#include <cstddef>

namespace qt::test {

struct AllocationCount {
  std::size_t allocations = 0;
  std::size_t largest = 0;  // the largest single allocation
};

void StartCountingAllocations();
AllocationCount StopCountingAllocations();

// What `step` allocates.
template <class Step>
AllocationCount AllocationsOf(Step step) {
  StartCountingAllocations();
  step();
  return StopCountingAllocations();
}

}  // namespace qt::test
