// The menu cache.

#include "menus/menu_cache.h"

namespace lumetto::menus {

// Keeps built menus in one vector whose order is their recency: a hit moves to the front, a new
// entry goes in there, and the last one drops off beyond kMaxCount.
const CachedMenu* MenuCache::findMenuFromCache(const std::vector<std::string>& texts,
                                               const std::string& menuType) {
  auto it = std::find_if(prevMenuArray_.begin(), prevMenuArray_.end(), [&](const CachedMenu& e) {
    return e.menuType == menuType && e.texts == texts;
  });
  if (it == prevMenuArray_.end()) return nullptr;
  // Finding C in A B C D gives C A B D; the rest keep their order.
  std::rotate(prevMenuArray_.begin(), it, it + 1);
  return &prevMenuArray_.front();
}

void MenuCache::add(CachedMenu entry) {
  auto it = std::find_if(prevMenuArray_.begin(), prevMenuArray_.end(), [&](const CachedMenu& e) {
    return e.menuType == entry.menuType && e.texts == entry.texts;
  });
  // Erasing the old entry first keeps each text and type pair in the cache once.
  if (it != prevMenuArray_.end()) prevMenuArray_.erase(it);
  prevMenuArray_.insert(prevMenuArray_.begin(), std::move(entry));
  if (prevMenuArray_.size() > kMaxCount) prevMenuArray_.resize(kMaxCount);
}

}  // namespace lumetto::menus
