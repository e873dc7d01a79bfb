// What the emulated host keeps behind its handles: descriptors as ordered items,
// lists of doubles and references as chains of elements.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace emulator {

struct RefElement {
  enum class Form { kID, kEnum, kProperty } form = Form::kID;
  uint32_t referenceClass = 0;
  uint32_t enumType = 0;  // kEnum
  uint32_t value = 0;     // the identifier, the enumeration value or the property key
};

struct ReferenceData {
  std::vector<RefElement> elements;
};

struct DescriptorData;

struct Item {
  enum class Type { kBool, kInt32, kUnitDouble, kEnum, kObject, kReference, kList } type = Type::kBool;
  bool flag = false;
  int32_t integer = 0;
  uint32_t unit = 0;
  double number = 0;
  uint32_t enumType = 0;
  uint32_t enumValue = 0;
  uint32_t objectClass = 0;
  std::shared_ptr<DescriptorData> object;  // a copy: the caller's descriptor stays the caller's
  ReferenceData reference;                 // a copy likewise
  std::vector<double> list;
};

struct DescriptorData {
  std::vector<std::pair<uint32_t, Item>> items;  // in the order first set

  const Item* Find(uint32_t key) const {
    for (const auto& [k, item] : items)
      if (k == key) return &item;
    return nullptr;
  }
  // Setting a key again replaces its value in place.
  void Set(uint32_t key, Item item) {
    for (auto& [k, existing] : items)
      if (k == key) {
        existing = std::move(item);
        return;
      }
    items.emplace_back(key, std::move(item));
  }
  std::vector<uint32_t> Keys() const {
    std::vector<uint32_t> keys;
    for (const auto& [k, item] : items) keys.push_back(k);
    return keys;
  }
};

struct ListData {
  std::vector<double> values;
};

}  // namespace emulator
