/*
 * Copies, tears down, searches and compares JSON trees. Copying and comparing keep a stack of node
 * pairs still to be handled in a vector, so deep nesting costs heap, not call stack. Destruction
 * does the same with values moved out of their parents.
 */
#include "platform/json/value.hpp"

#include <utility>

namespace quorrel::json {

Value::Value(const Value& other) {
  std::vector<std::pair<const Value*, Value*>> pending{{&other, this}};
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    if (const auto* items = std::get_if<Array>(&from->data_)) {
      // Sized once, so the element addresses handed out below stay valid.
      Array& copy = to->data_.emplace<Array>(items->size());
      for (size_t i = 0; i < items->size(); ++i)
        pending.emplace_back(&(*items)[i], &copy[i]);
    } else if (const auto* members = std::get_if<Object>(&from->data_)) {
      Object& copy = to->data_.emplace<Object>();
      // The source yields its keys in ascending order, so the end is the right hint each time. Map
      // nodes don't move, so the addresses queued here stay valid.
      for (const auto& [key, v] : *members)
        pending.emplace_back(&v, &copy.emplace_hint(copy.end(), key, Value())->second);
    } else {
      to->data_ = from->data_;
    }
  }
}

Value& Value::operator=(const Value& other) {
  // The copy is finished before this value changes, so `other` may be one of its own descendants,
  // and a copy that throws changes nothing.
  if (this != &other) *this = Value(other);
  return *this;
}

Value::~Value() {
  const bool hasChildren = (IsArray() && !AsArray().empty()) || (IsObject() && !AsObject().empty());
  if (!hasChildren) return;
  std::vector<Value> pending;
  detachChildren(pending);
  while (!pending.empty()) {
    // Emptied below, `v` then takes the early return in its own destructor. For [[1],2], 2 is
    // popped first, then [1], which queues 1.
    Value v = std::move(pending.back());
    pending.pop_back();
    v.detachChildren(pending);
  }
}

void Value::detachChildren(std::vector<Value>& out) {
  if (auto* items = std::get_if<Array>(&data_)) {
    for (Value& v : *items)
      out.push_back(std::move(v));
    // The moved-from elements are null by now, so clearing goes no deeper.
    items->clear();
  } else if (auto* members = std::get_if<Object>(&data_)) {
    for (auto& [key, v] : *members)
      out.push_back(std::move(v));
    members->clear();
  }
}

const Value* Value::Find(std::string_view key) const {
  const auto* members = std::get_if<Object>(&data_);
  if (members == nullptr) return nullptr;
  auto it = members->find(key);
  return it == members->end() ? nullptr : &it->second;
}

bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case Value::Kind::Null:
        break;
      case Value::Kind::Bool:
        if (x->AsBool() != y->AsBool()) return false;
        break;
      case Value::Kind::Number:
        // NaN differs from itself, so a tree holding one is unequal even to its own copy.
        if (x->AsNumber() != y->AsNumber()) return false;
        break;
      case Value::Kind::String:
        if (x->AsString() != y->AsString()) return false;
        break;
      case Value::Kind::Array: {
        const auto& xs = x->AsArray();
        const auto& ys = y->AsArray();
        if (xs.size() != ys.size()) return false;
        for (size_t i = 0; i < xs.size(); ++i)
          pending.emplace_back(&xs[i], &ys[i]);
        break;
      }
      case Value::Kind::Object: {
        const auto& xs = x->AsObject();
        const auto& ys = y->AsObject();
        if (xs.size() != ys.size()) return false;
        // Both maps are sorted and equally long, so walking them in step pairs equal keys and `j`
        // stays in range.
        for (auto i = xs.begin(), j = ys.begin(); i != xs.end(); ++i, ++j) {
          if (i->first != j->first) return false;
          pending.emplace_back(&i->second, &j->second);
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace quorrel::json
