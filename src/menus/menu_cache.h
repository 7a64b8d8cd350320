// The cache of recently built menus, most recently used first. A menu is found again
// only for the same list of texts and the same menu type, and comes back with the
// context menu position its own text gave.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "menus/menu.h"

namespace lumetto::menus {

// Removes every element equal to `value`, puts `value` first, then drops elements from
// the end until at most `maxCount` remain.
template <class T>
void addObjectToFront(std::vector<T>& list, const T& value, std::size_t maxCount) {
  list.erase(std::remove(list.begin(), list.end(), value), list.end());
  list.insert(list.begin(), value);
  if (list.size() > maxCount) list.resize(maxCount);
}

struct CachedMenu {
  std::vector<std::string> texts;
  std::string menuType;
  std::shared_ptr<Menu> menu;
  std::string contextMenuX, contextMenuY;
};

class MenuCache {
 public:
  static constexpr std::size_t kMaxCount = 4;

  // The entry for this text and type, made the most recently used; or nothing.
  const CachedMenu* findMenuFromCache(const std::vector<std::string>& texts,
                                      const std::string& menuType);
  void add(CachedMenu entry);
  void clear() { prevMenuArray_.clear(); }
  const std::vector<CachedMenu>& entries() const { return prevMenuArray_; }

 private:
  // Each entry carries its own key: the menus and their texts cannot drift apart.
  std::vector<CachedMenu> prevMenuArray_;
};

}  // namespace lumetto::menus
