// Launching an applet on the real desktop through its instance lock, and `lumetto open`.

#include "app/linux_instance.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/linux_session.h"
#include "host/applet_bundle.h"
#include "host/quenby_app_delegate.h"
#include "platform/linux/url_scheme_entries.h"

namespace lumetto::app {

namespace fs = std::filesystem;
using platform::linux_desktop::InstanceRequest;
using platform::linux_desktop::SingleInstance;
using platform::linux_desktop::UrlSchemeEntries;

namespace {

// Starts an applet on the Linux desktop or passes the work to an instance that already runs.
// openCommand sorts its arguments into URLs or files and builds an InstanceRequest; for URLs
// without a named applet it tries the announced instances, then the desktop entries. What is left
// goes to launchOnLinuxDesktop, which claims the instance lock under a name made from the bundle
// and stops there if the request was handed over. Otherwise it announces the applet, queues the
// request and runs the session.
constexpr char kOpenUsage[] =
    "usage: lumetto open [--applet Name.app] [--] URL...\n"
    "       lumetto open --applet Name.app [--] FILE...\n";

std::string plistIdentifier(const host::AppletBundle& info) {
  const host::Value* v = info.infoDictionary().find("CFBundleIdentifier");
  return v && v->isText() ? *v->text() : std::string();
}

std::string instanceNameOf(const host::AppletBundle& info) {
  std::error_code ec;
  // Resolves symbolic links, so a bundle reached through a link and by its real path feeds the
  // same path into the instance name. If that fails, the path as given is used.
  fs::path resolved = fs::canonical(info.bundlePath(), ec);
  return platform::linux_desktop::instanceName(
      plistIdentifier(info), ec ? info.bundlePath() : resolved.string(), info.name());
}

bool isApplet(const std::string& bundle) {
  std::error_code ec;
  return fs::is_regular_file(bundle + "/Contents/Resources/Scripts/main.scpt", ec);
}

// Makes a path independent of the working directory before it is handed on, because the applet's
// own process changes to "/". From /data/in, "../out/./a.txt" becomes /data/out/a.txt.
std::string absolutePath(const std::string& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// What `lumetto open` reads as a URL: a scheme and ":", and no file of that name here.
bool looksLikeURL(const std::string& arg) {
  std::error_code ec;
  return platform::linux_desktop::urlScheme(arg) && !fs::exists(arg, ec);
}

}  // namespace

int launchOnLinuxDesktop(const std::string& bundle, const InstanceRequest& request) {
  host::AppletBundle info(bundle);
  std::string name = instanceNameOf(info);
  auto folder = platform::linux_desktop::runtimeFolder();
  auto instance = std::make_unique<SingleInstance>(folder.value_or(""), name);
  // Without a runtime folder no claim is tried and the role is Failed, which below still means
  // running the applet, only without announcing it.
  auto role = folder ? instance->claimOrHandOver(request) : SingleInstance::Role::Failed;
  if (role == SingleInstance::Role::HandedOver) {
    std::cerr << "lumetto: " << info.name() << " is running already; "
              << (request.kind == InstanceRequest::Kind::Reopen ? "asked it to reopen"
                                                                : "handed the request to it")
              << "\n";
    return 0;
  }
  if (role == SingleInstance::Role::Failed)
    std::cerr << "lumetto: cannot take " << info.name()
              << "'s instance lock (no private runtime folder?); running it anyway\n";

  auto schemes = platform::linux_desktop::validURLSchemes(info.urlSchemes());
  if (role == SingleInstance::Role::Running) instance->announce(info.bundlePath(), schemes);
  if (UrlSchemeEntries().update(name, info.bundlePath(), info.name(), schemes) ==
      UrlSchemeEntries::Change::Failed)
    std::cerr << "lumetto: cannot write the desktop entry for " << info.name()
              << "'s URL schemes\n";

  // The first launch has nothing to reopen; what `lumetto open` brought waits for start-up.
  if (request.kind != InstanceRequest::Kind::Reopen) instance->deliver(request);
  // Must come after deliver, since the move empties `instance`, and before the session starts,
  // since runOnLinuxDesktop fetches the process instance to set its reopen callback.
  SingleInstance::setProcess(std::move(instance));
  int status = runOnLinuxDesktop(info.bundlePath());
  SingleInstance::setProcess(nullptr);
  return status;
}

int openCommand(const std::vector<std::string>& args) {
  std::string applet;
  std::vector<std::string> items;
  // Turned off by "--", after which an item may begin with "-". An "--applet" with nothing after
  // it falls through to the unknown option branch and ends with status 2.
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options && a == "--")
      options = false;
    else if (options && a == "--applet" && i + 1 < args.size())
      applet = args[++i];
    else if (options && !a.empty() && a[0] == '-') {
      std::cerr << "lumetto open: unknown option " << a << "\n" << kOpenUsage;
      return 2;
    } else
      items.push_back(a);
  }
  if (items.empty()) {
    std::cerr << kOpenUsage;
    return 2;
  }
  std::size_t urls = 0;
  for (const std::string& item : items) urls += looksLikeURL(item);
  // All or none must be URLs: with three items of which two are URLs, 2 is neither 0 nor 3, so the
  // command is refused.
  if (urls != 0 && urls != items.size()) {
    std::cerr << "lumetto open: give either URLs or files, not both\n";
    return 2;
  }
  InstanceRequest request;
  if (urls == 0) {
    if (applet.empty()) {
      std::cerr << "lumetto open: files need the applet to open them: --applet Name.app\n";
      return 2;
    }
    request.kind = InstanceRequest::Kind::OpenFiles;
    for (const std::string& item : items) request.items.push_back(absolutePath(item));
  } else {
    request.kind = InstanceRequest::Kind::OpenURLs;
    request.items = items;
  }

  // Files without an applet have returned above, so here each item passed looksLikeURL and the
  // scheme of the first one is present.
  if (applet.empty()) {
    // By the first URL's scheme: a running applet that announced it, else our entries.
    std::string scheme = *platform::linux_desktop::urlScheme(items[0]);
    if (auto folder = platform::linux_desktop::runtimeFolder()) {
      for (const auto& running : platform::linux_desktop::announcedInstances(*folder)) {
        bool takes = std::find(running.schemes.begin(), running.schemes.end(), scheme) !=
                     running.schemes.end();
        // An instance that announced the scheme but does not take the request is passed over, and
        // the search goes on to the next one and finally to the desktop entries.
        if (takes && platform::linux_desktop::sendInstanceRequest(running.socketPath, request)) {
          std::cerr << "lumetto: handed the URL to " << running.bundlePath << "\n";
          return 0;
        }
      }
    }
    auto found = UrlSchemeEntries::applicationForScheme(scheme);
    if (!found) {
      std::cerr << "lumetto open: no applet takes " << scheme
                << ": URLs; name one with --applet Name.app\n";
      return 1;
    }
    applet = *found;
  }
  applet = absolutePath(applet);
  // Checked for a looked-up applet as well as a named one, because a desktop entry can outlast the
  // bundle it points to.
  if (!isApplet(applet)) {
    std::cerr << "lumetto open: " << applet << " has no Contents/Resources/Scripts/main.scpt\n";
    return 1;
  }
  return launchOnLinuxDesktop(applet, request);
}

}  // namespace lumetto::app
