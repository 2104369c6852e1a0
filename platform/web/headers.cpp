/*
 * Keeps header fields in a vector whose first `size_` slots are live; the slots after them are
 * spare and keep their strings for reuse. Adding overwrites a spare slot before growing the
 * vector, and removing moves fields into the spare part. Pointers and views from lookups therefore
 * hold only until the list is next changed.
 */
#include "platform/web/headers.hpp"

#include <utility>
#include "platform/text/text.hpp"

namespace quorrel::web {

const Headers::Field* Headers::Find(std::string_view name) const {
  for (const Field& f : *this) {
    if (text::EqualsIgnoreCase(f.name, name)) return &f;
  }
  return nullptr;
}

std::string_view Headers::Get(std::string_view name) const {
  const Field* f = Find(name);
  return f ? std::string_view(f->value) : std::string_view();
}

void Headers::Add(std::string_view name, std::string_view value) {
  if (size_ == fields_.size()) fields_.emplace_back();
  Field& f = fields_[size_++];
  f.name.assign(name);
  f.value.assign(value);
}

void Headers::Set(std::string_view name, std::string_view value) {
  // The replacement goes to the end of the list, not to the old field's position.
  Remove(name);
  Add(name, value);
}

void Headers::Remove(std::string_view name) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size_; ++i) {
    if (text::EqualsIgnoreCase(fields_[i].name, name)) continue;
    // Swapping keeps the survivors in order and moves the removed strings, with their storage,
    // behind the live part.
    if (kept != i) std::swap(fields_[kept], fields_[i]);
    ++kept;
  }
  size_ = kept;
}

std::size_t Headers::Capacity() const {
  std::size_t bytes = fields_.capacity() * sizeof(Field);
  // Counts the spare slots too, since they also hold memory.
  for (const Field& field : fields_)
    bytes += field.name.capacity() + field.value.capacity();
  return bytes;
}

std::size_t Headers::ReleaseIfLarger(std::size_t keep) {
  const std::size_t bytes = Capacity();
  if (bytes <= keep) return 0;
  // Swapping with an empty vector frees the memory, which clear() would keep.
  std::vector<Field>().swap(fields_);
  size_ = 0;
  return bytes;
}

}  // namespace quorrel::web
