// Menu text: a list of texts, each an item's title or a directive beginning with three
// hyphens that changes the menu being built or its most recent item.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "menus/menu.h"
#include "text/image_helpers.h"

namespace lumetto::menus {

struct BuiltMenu {
  std::shared_ptr<Menu> menu;
  // The context menu position texts the directives left; empty when there were none.
  std::string contextMenuX;
  std::string contextMenuY;
};

class MenuTextBuilder {
 public:
  explicit MenuTextBuilder(text::ImageHelpers& images);
  ~MenuTextBuilder();
  MenuTextBuilder(const MenuTextBuilder&) = delete;
  MenuTextBuilder& operator=(const MenuTextBuilder&) = delete;

  // Items made from title lines get the choose action. Main thread only.
  BuiltMenu menuWithArray(const std::vector<std::string>& texts);

 private:
  struct Patterns;
  text::ImageHelpers& images_;
  std::unique_ptr<Patterns> patterns_;
};

}  // namespace lumetto::menus
