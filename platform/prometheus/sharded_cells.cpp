/*
 * Spreads updates of a group of counters over per-thread shards in one aligned block and adds the
 * shards up on reading. Cell `index` of shard s lies at s * stride_ + index. The loads are relaxed
 * and made one by one, so a sum taken during updates need not match any single moment.
 */
#include "platform/prometheus/sharded_cells.hpp"

#include <algorithm>
#include <new>
#include <thread>

namespace quorrel::prometheus {
namespace {

constexpr std::size_t kCacheLine = 64;
constexpr std::size_t kCellsPerLine = kCacheLine / sizeof(std::uint64_t);

// hardware_concurrency may return 0, hence the floor of 1. threadShard masks with the count minus
// one, which needs a power of two: 6 cores give 8 shards.
std::size_t computeShardCount() {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min<std::size_t>(std::bit_ceil(cores), 64);
}

std::atomic<std::size_t> nextShard{0};

}  // namespace

std::size_t ShardedCells::ShardCount() {
  static const std::size_t count = computeShardCount();
  return count;
}

std::size_t ShardedCells::threadShard() {
  // Threads take shards round-robin, so up to ShardCount() threads never share one.
  thread_local const std::size_t shard =
      nextShard.fetch_add(1, std::memory_order_relaxed) & (ShardCount() - 1);
  return shard;
}

// Rounds up to whole cache lines of 8 cells, so that no two shards share a line: 11 cells get a
// stride of 16.
ShardedCells::ShardedCells(std::size_t cellsPerShard)
    : stride_((cellsPerShard + kCellsPerLine - 1) / kCellsPerLine * kCellsPerLine) {
  const std::size_t total = stride_ * ShardCount();
  void* raw =
      ::operator new(total * sizeof(std::atomic<std::uint64_t>), std::align_val_t(kCacheLine));
  auto* cells = static_cast<std::atomic<std::uint64_t>*>(raw);
  // All-zero bits also read as the double 0.0, so a new cell suits both SumCount and SumDouble.
  for (std::size_t i = 0; i < total; ++i)
    new (cells + i) std::atomic<std::uint64_t>(0);
  cells_.reset(cells);
}

void ShardedCells::AlignedDelete::operator()(std::atomic<std::uint64_t>* p) const {
  ::operator delete(p, std::align_val_t(kCacheLine));
}

std::uint64_t ShardedCells::SumCount(std::size_t index) const {
  std::uint64_t sum = 0;
  for (std::size_t s = 0; s < ShardCount(); ++s)
    sum += cells_[s * stride_ + index].load(std::memory_order_relaxed);
  return sum;
}

double ShardedCells::SumDouble(std::size_t index) const {
  double sum = 0;
  for (std::size_t s = 0; s < ShardCount(); ++s)
    sum += std::bit_cast<double>(cells_[s * stride_ + index].load(std::memory_order_relaxed));
  return sum;
}

}  // namespace quorrel::prometheus
