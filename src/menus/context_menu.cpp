// Context menus: the position the menu text asks for, relative to the screen under the
// mouse, and the showing.

#include "host/quenby_app_delegate.h"
#include "menus/menu_bar.h"

namespace lumetto::menus {

platform::Point MenuBar::contextMenuPosition(const std::string& x, const std::string& y) const {
  auto& info = delegate_.applicationInfo();
  platform::Point mouse = delegate_.desktop().input().mouseLocation();
  // Off every screen the mouse still counts from the main screen.
  platform::Rect frame;
  if (auto screen = info.screenOnCursor())
    frame = info.carbonFrameRectFromCocoaFrameRect(screen->frame);
  else if (!info.screens().empty())
    frame = info.carbonFrameRectFromCocoaFrameRect(info.screens().front().frame);
  auto offset = [](const std::string& text) { return double(host::realValue(host::Value(text))); };
  platform::Point p;
  if (x == "center")
    p.x = frame.x + 0.4 * frame.width;
  else if (x == "left")
    p.x = frame.x + 16;
  else if (x == "right")
    p.x = frame.x + frame.width - 16;
  else if (x == "cursor" || x == "mouse" || x.empty())
    p.x = mouse.x;
  else
    p.x = frame.x + offset(x);
  if (y == "center")
    p.y = frame.y + 0.5 * frame.height;
  else if (y == "top")
    p.y = frame.y + 16;
  else if (y == "bottom")
    p.y = frame.y + frame.height - 16;
  else if (y == "cursor" || y == "mouse" || y.empty())
    p.y = mouse.y;
  else
    p.y = frame.y + offset(y);
  return p;
}

void MenuBar::showContextMenu(const std::shared_ptr<Menu>& menu, const std::string& x,
                              const std::string& y) {
  platform::Point at = contextMenuPosition(x, y);
  statusBar_.popUpContextMenu(menu, at);
  // After the call: showing it may first close another menu, which releases the window.
  contextMenuWindow = true;
}

}  // namespace lumetto::menus
