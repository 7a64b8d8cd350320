// The menu model's small operations.

#include "menus/menu.h"

#include <atomic>

namespace lumetto::menus {

// Gives menu items their ids and finds them again: append numbers an item on its way into a menu,
// and findItem searches the tree depth first for that number.
std::uint64_t nextMenuItemId() {
  static std::atomic<std::uint64_t> next{1};
  // Relaxed order is enough, as ids must be unique but guard no other memory.
  return next.fetch_add(1, std::memory_order_relaxed);
}

MenuItem& Menu::append(MenuItem item) {
  // Zero means no id yet, which is why the counter starts at 1.
  if (item.id == 0) item.id = nextMenuItemId();
  items.push_back(std::move(item));
  // The reference lasts only until the vector next grows.
  return items.back();
}

MenuItem& Menu::appendSeparator() {
  MenuItem s;
  s.separator = true;
  return append(std::move(s));
}

MenuItem* Menu::findItem(std::uint64_t id) {
  for (auto& item : items) {
    if (item.id == id) return &item;
    if (item.submenu)
      if (MenuItem* found = item.submenu->findItem(id)) return found;
  }
  return nullptr;
}

const MenuItem* Menu::findItem(std::uint64_t id) const {
  return const_cast<Menu*>(this)->findItem(id);
}

}  // namespace lumetto::menus
