#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace quorrel::prometheus {

// A fixed group of 64-bit counters kept once per shard, each shard on cache lines of its own.
// A thread always writes the shard picked for it on its first update, so that threads serving
// the same series do not fight over one cache line; readers add the shards up.
class ShardedCells {
 public:
  explicit ShardedCells(std::size_t cellsPerShard);
  ShardedCells(const ShardedCells&) = delete;
  ShardedCells& operator=(const ShardedCells&) = delete;

  // The calling thread's shard: the `cellsPerShard` cells the constructor was given.
  std::atomic<std::uint64_t>* Local() { return cells_.get() + threadShard() * stride_; }

  static std::size_t ShardCount();

  // The sum over all shards of the cell at `index`, read as an integer count.
  std::uint64_t SumCount(std::size_t index) const;
  // The sum over all shards of the cell at `index`, read as the bits of a double.
  double SumDouble(std::size_t index) const;

 private:
  static std::size_t threadShard();

  struct AlignedDelete {
    void operator()(std::atomic<std::uint64_t>* p) const;
  };

  std::size_t stride_;
  std::unique_ptr<std::atomic<std::uint64_t>[], AlignedDelete> cells_;
};

// Adds `delta` to a cell holding the bits of a double.
inline void AtomicAddDouble(std::atomic<std::uint64_t>& cell, double delta) {
  std::uint64_t old = cell.load(std::memory_order_relaxed);
  for (;;) {
    const double next = std::bit_cast<double>(old) + delta;
    if (cell.compare_exchange_weak(old, std::bit_cast<std::uint64_t>(next),
                                   std::memory_order_relaxed)) {
      return;
    }
  }
}

}  // namespace quorrel::prometheus
