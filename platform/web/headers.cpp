#include "platform/web/headers.hpp"

#include <utility>

namespace quorrel::web {

namespace {
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

std::string_view TrimSpacesAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const Headers::Field* Headers::Find(std::string_view name) const {
  for (const Field& f : *this) {
    if (EqualsIgnoreCase(f.name, name)) return &f;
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
  Remove(name);
  Add(name, value);
}

void Headers::Remove(std::string_view name) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size_; ++i) {
    if (EqualsIgnoreCase(fields_[i].name, name)) continue;
    if (kept != i) std::swap(fields_[kept], fields_[i]);
    ++kept;
  }
  size_ = kept;
}

std::size_t Headers::Capacity() const {
  std::size_t bytes = fields_.capacity() * sizeof(Field);
  for (const Field& field : fields_)
    bytes += field.name.capacity() + field.value.capacity();
  return bytes;
}

std::size_t Headers::ReleaseIfLarger(std::size_t keep) {
  const std::size_t bytes = Capacity();
  if (bytes <= keep) return 0;
  std::vector<Field>().swap(fields_);
  size_ = 0;
  return bytes;
}

}  // namespace quorrel::web
