#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::prometheus {

// Hashes a list of label values; the length of each value is mixed in so that ("ab", "c") and
// ("a", "bc") differ.
std::uint64_t HashLabelValues(std::span<const std::string_view> values);

// True when every value is valid UTF-8, as label values must be.
bool ValidLabelValues(std::span<const std::string_view> values);

// The series of one family, found by their label values. Series are only ever added, so a
// lookup of an existing series reads an open-addressing table through one atomic pointer and
// takes no lock; only the creation of a new series locks. A full table is replaced by a larger
// copy; the old one stays alive (readers may still hold it) until the map is destroyed, which
// costs at most as much memory again as the current table.
template <typename Series>
class SeriesMap {
 public:
  struct Entry {
    std::uint64_t hash;
    std::vector<std::string> labelValues;
    std::unique_ptr<Series> series;
  };

  explicit SeriesMap(std::size_t labelCount) : labelCount_(labelCount) {
    tables_.push_back(std::make_unique<Table>(16));
    current_.store(tables_.back().get(), std::memory_order_release);
  }

  // The series for `values`, made by `make()` on first use. Null when the number of values
  // does not match the family's labels or a value is not valid UTF-8.
  template <typename Make>
  Series* GetOrCreate(std::span<const std::string_view> values, Make&& make) {
    if (values.size() != labelCount_) return nullptr;
    const std::uint64_t hash = HashLabelValues(values);
    if (Entry* e = find(*current_.load(std::memory_order_acquire), hash, values)) {
      return e->series.get();
    }
    std::lock_guard lock(mutex_);
    Table* table = current_.load(std::memory_order_relaxed);
    if (Entry* e = find(*table, hash, values)) return e->series.get();
    if (!ValidLabelValues(values)) return nullptr;

    auto entry = std::make_unique<Entry>();
    entry->hash = hash;
    entry->labelValues.assign(values.begin(), values.end());
    entry->series = make();
    Entry* added = entry.get();
    entries_.push_back(std::move(entry));

    if ((entries_.size()) * 2 > table->capacity) {
      auto bigger = std::make_unique<Table>(table->capacity * 2);
      for (const auto& e : entries_)
        insert(*bigger, e.get());
      tables_.push_back(std::move(bigger));
      current_.store(tables_.back().get(), std::memory_order_release);
    } else {
      insert(*table, added);
    }
    return added->series.get();
  }

  // Calls `visit(entry)` for every series, in the order of creation. Series created while it
  // runs may or may not be visited.
  template <typename Visit>
  void ForEach(Visit&& visit) const {
    std::vector<const Entry*> entries;
    {
      std::lock_guard lock(mutex_);
      entries.reserve(entries_.size());
      for (const auto& e : entries_)
        entries.push_back(e.get());
    }
    for (const Entry* e : entries)
      visit(*e);
  }

 private:
  struct Table {
    explicit Table(std::size_t cap)
        : capacity(cap), slots(std::make_unique<std::atomic<Entry*>[]>(cap)) {}
    std::size_t capacity;  // a power of two
    std::unique_ptr<std::atomic<Entry*>[]> slots;
  };

  static bool sameValues(const Entry& e, std::span<const std::string_view> values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (e.labelValues[i] != values[i]) return false;
    }
    return true;
  }

  static Entry* find(const Table& table, std::uint64_t hash,
                     std::span<const std::string_view> values) {
    const std::size_t mask = table.capacity - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      Entry* e = table.slots[i].load(std::memory_order_acquire);
      if (e == nullptr) return nullptr;
      if (e->hash == hash && sameValues(*e, values)) return e;
    }
  }

  static void insert(Table& table, Entry* entry) {
    const std::size_t mask = table.capacity - 1;
    std::size_t i = entry->hash & mask;
    while (table.slots[i].load(std::memory_order_relaxed) != nullptr)
      i = (i + 1) & mask;
    table.slots[i].store(entry, std::memory_order_release);
  }

  const std::size_t labelCount_;
  std::atomic<Table*> current_{nullptr};
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Entry>> entries_;
  std::vector<std::unique_ptr<Table>> tables_;
};

}  // namespace quorrel::prometheus
