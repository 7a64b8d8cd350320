// The applet on the real Linux desktop.

#include "app/linux_session.h"

#include <unistd.h>
#include <cstdio>
#include <iostream>

#include "engine/script_engine.h"
#include "host/applet_bundle.h"
#include "host/quenby_app_delegate.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/single_instance.h"
#include "platform/linux/x11_connection.h"

namespace lumetto::app {

bool linuxDesktopAvailable() {
  return platform::linux_desktop::LinuxDesktop::trayWatcherPresent();
}

int runOnLinuxDesktop(const std::string& bundle) {
  // A relative path in a script never depends on where lumetto was started.
  if (::chdir("/") != 0) {
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);

  host::AppletBundle info(bundle);
  platform::linux_desktop::LinuxOptions options;
  options.appletName = info.name();
  options.appletBundlePath = info.bundlePath();
  options.appletBundleIdentifier = info.identifier();
  platform::linux_desktop::LinuxDesktop desktop(options);
  std::cerr << "lumetto: running " << info.name() << " on the Linux desktop (tray)\n";
  if (!linuxDesktopAvailable())
    std::cerr << "lumetto: no tray on the session bus yet; the item shows when one starts\n";

  auto engine = engine::makeLuaEngine();
  host::QuenbyAppDelegate delegate(desktop, *engine, bundle);
  desktop.linuxApp().installSignalHandlers();
  // At the session's end the X server may go before the signals come: save first.
  platform::linux_desktop::X11Connection::setServerLostHandler(
      [&delegate] { delegate.lifecycle().saveForLostSession(); });
  // A launch while running reaches the running applet (before it runs: nothing to reopen).
  auto* instance = platform::linux_desktop::SingleInstance::process();
  if (instance) instance->setReopen([&desktop] { desktop.linuxApp().reopen(); });
  delegate.awakeFromNib();
  desktop.linuxApp().run(delegate);
  if (instance) instance->setReopen(nullptr);
  platform::linux_desktop::X11Connection::setServerLostHandler(nullptr);
  std::cout.flush();
  return 0;
}

}  // namespace lumetto::app
