// The path and file command: argument forms and answers; the work is in path_text and
// path_files.
#include "text/path_command.h"

#include "platform/file_icons.h"
#include "text/image_helpers.h"
#include "text/path_files.h"
#include "text/path_text.h"
#include "text/text_util.h"

namespace lumetto::text {
namespace {

using host::List;
using host::Value;

Value yesNo(bool b) {
  return Value::integer(b ? 1 : 0);
}

// One path or a list of paths; other items are passed over.
std::vector<std::string> pathItems(const Value& v) {
  // A single text gives a list of one. When nothing reads as text the list is empty and the
  // callers' loops do nothing.
  std::vector<std::string> out;
  if (const List* list = v.list()) {
    for (const auto& item : *list)
      if (auto t = textReading(item)) out.push_back(*t);
  } else if (auto t = textReading(v)) {
    out.push_back(*t);
  }
  return out;
}

// The image loads as the status item's images do; the desktop then decides whether the
// path takes it.
bool setIconForFile(const CustomIcons* icons, const std::string& path,
                    const std::string& imagePathOrURL) {
  // The icon services are optional, and without them the answer is false before any image is
  // loaded or downloaded.
  if (!icons) return false;
  auto image = icons->images.imageWithPathOrURL(imagePathOrURL);
  return image && icons->fileIcons.setIcon(*image, path);
}

}  // namespace

std::optional<Value> handleAppleEvent_pathUtil(const host::CommandInput& in,
                                               const CustomIcons* icons) {
  const List* args = in.parameter ? in.parameter->list() : nullptr;
  // pathUtil reads the first two items without looking at the size, so this check has to come
  // first.
  if (!args || args->size() < 2) return std::nullopt;
  return pathUtil(*args, icons);
}

// args must hold at least two items. An unreadable name or path, an unknown operation and several
// failures all answer the missing value, so a script cannot tell them apart.
Value pathUtil(const List& args, const CustomIcons* icons) {
  auto name = textReading(args[0]);
  if (!name) return Value::missing();
  // The name is lowered once, so every operation name compared below must be written in lower
  // case.
  const std::string op = host::lowercase(*name);
  // The choice yields a temporary Value, a copy when the item is there, and the reference keeps it
  // alive to the end of the function. An item that is left out or missing counts as empty text.
  const Value& argument = args.size() > 2 && !args[2].isMissing() ? args[2] : Value("");

  // These two take a list of paths as well.
  if (op == "movetotrash") {
    // The answer is the missing value whether or not the items could be moved; the same goes for
    // "duplicate".
    recycleItems(pathItems(args[1]));
    return Value::missing();
  }
  if (op == "duplicate") {
    duplicateItems(pathItems(args[1]));
    return Value::missing();
  }

  auto path = textReading(args[1]);
  if (!path) return Value::missing();
  // An argument that does not read as text becomes empty here. "stringsbyappendingpaths" goes back
  // to argument itself for its list.
  const std::string arg = textReading(argument).value_or("");

  if (op == "url") {
    auto url = fileURLString(*path);
    return url ? Value(*url) : Value::missing();
  }
  if (op == "stringbyexpandingtildeinpath") return Value(stringByExpandingTildeInPath(*path));
  if (op == "lastpathcomponent") return Value(lastPathComponent(*path));
  if (op == "pathextension") return Value(pathExtension(*path));
  if (op == "stringbydeletinglastpathcomponent")
    return Value(stringByDeletingLastPathComponent(*path));
  if (op == "stringbydeletingpathextension") return Value(stringByDeletingPathExtension(*path));
  if (op == "stringbyabbreviatingwithtildeinpath")
    return Value(stringByAbbreviatingWithTildeInPath(*path));
  if (op == "stringbyappendingpathcomponent")
    return Value(stringByAppendingPathComponent(*path, arg));
  if (op == "stringbyappendingpathextension") {
    auto out = stringByAppendingPathExtension(*path, arg);
    return out ? Value(*out) : Value::missing();
  }
  if (op == "stringsbyappendingpaths") {
    const List* components = argument.list();
    if (!components) return Value::missing();
    List out;
    for (const auto& c : *components) {
      auto t = textReading(c);
      // Each component is joined to the same path, not to the result before it. An unreadable one
      // gives a missing value in its place, so three components always give three answers in the
      // same order.
      out.emplace_back(t ? Value(stringByAppendingPathComponent(*path, *t)) : Value::missing());
    }
    return Value(std::move(out));
  }
  if (op == "isabsolutepath") return yesNo(isAbsolutePath(*path));
  if (op == "stringbyresolvingsymlinksinpath") return Value(stringByResolvingSymlinksInPath(*path));
  if (op == "stringbystandardizingpath") return Value(stringByStandardizingPath(*path));

  if (op == "exists") return yesNo(fileExistsAtPath(*path));
  if (op == "isdirectory") return yesNo(directoryExistsAtPath(*path));
  // Here arg is the destination. When it is left out it is empty, and both move and copy answer 0
  // for that.
  if (op == "move") return yesNo(moveItemAtPath(*path, arg));
  if (op == "copy") return yesNo(copyItemAtPath(*path, arg));
  if (op == "remove") return yesNo(removeItemAtPath(*path));
  if (op == "createdirectory") return yesNo(createDirectoryAtPath(*path));
  // An empty arg lists plain names; any other text turns on filtering and full paths.
  if (op == "contentsofdirectory") return contentsOfDirectory(*path, arg);
  // Here arg is the path or URL of the image, not of the file that receives the icon.
  if (op == "seticon") return yesNo(setIconForFile(icons, *path, arg));
  return Value::missing();
}

}  // namespace lumetto::text
