#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorrel::web {

// An ordered list of header fields with case-insensitive lookup. Clear() keeps the strings'
// storage, so a list reused from request to request stops allocating once it has grown.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  // The first value of `name`, empty when absent.
  std::string_view Get(std::string_view name) const;
  // The first field named `name`, or nullptr.
  const Field* Find(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }

  // Appends a field; several fields may share a name.
  void Add(std::string_view name, std::string_view value);
  // Replaces every field named `name` by one with `value`.
  void Set(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  void Clear() { size_ = 0; }
  // The storage the fields keep, in bytes.
  std::size_t Capacity() const;
  // Drops all storage when it exceeds `keep` bytes; returns the bytes dropped.
  std::size_t ReleaseIfLarger(std::size_t keep);

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Field* begin() const { return fields_.data(); }
  const Field* end() const { return fields_.data() + size_; }

 private:
  std::vector<Field> fields_;
  std::size_t size_ = 0;
};

}  // namespace quorrel::web
