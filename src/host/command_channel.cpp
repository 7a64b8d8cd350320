// The command table and the common reading of every command's parameter.

#include "host/command_channel.h"

#include "host/conversion.h"

namespace lumetto::host {

// Routes an Apple event to the handler for its class and ID. A fixed table says how a command's
// parameter is read and whether its result goes into the reply. Handlers are first collected by
// provide and become reachable only when registerCommands copies them to the map that dispatch
// searches, so a handler provided later needs another registration. During dispatch the parameter
// is converted, the handler runs, and its answer is turned back into a descriptor.
const std::vector<CommandRow>& commandTable() {
  using F = CommandForm;
  // Built on the first call and constant afterwards, so the row pointers kept in the channel's
  // entries stay valid.
  static const std::vector<CommandRow> table = {
      {"GURL", "GURL", "open URL", F::Text, false},
      {"Slee", "p___", "sleep", F::Value, false},
      {"App_", "ActP", "set activation policy", F::Value, false},
      {"Debu", "gLog", "debug log", F::Value, false},
      {"Post", "Noti", "post user notification", F::Record, false},
      {"Cmd_", "Run_", "run shell command", F::Record, false},
      {"Cmd_", "Quit", "terminate shell command", F::Value, false},
      {"WebV", "JS__", "run JavaScript in a web view", F::List, true},
      {"WebV", "Find", "find text in a web view", F::List, true},
      {"Play", "Snd_", "play sound", F::Record, true},
      {"Info", "AApp", "active application information", F::None, true},
      {"Info", "TApp", "this applet's information", F::None, true},
      {"LmTo", "RunH", "run handler", F::Record, false},
      {"LMTO", "RunH", "run handler", F::Record, false},
      {"LmTo", "Hndl", "apply handler result", F::Record, false},
      {"LMTO", "Hndl", "apply handler result", F::Record, false},
      {"Post", "KeyE", "post key event", F::Record, false},
      {"Post", "Move", "move mouse", F::List, false},
      {"Post", "Clck", "mouse click", F::Record, false},
      {"Text", "Regx", "regular expression (long form)", F::List, true},
      {"Text", "RE__", "regular expression (short form)", F::List, true},
      {"Text", "Util", "text utility", F::List, true},
      {"Text", "URL_", "URL and encoding", F::List, true},
      {"Text", "Path", "path and file", F::List, true},
      {"Dict", "List", "list operation on a stored variable", F::List, true},
      {"Dict", "Dict", "record operation on a stored variable", F::List, true},
      {"Dict", "Num_", "number operation on a stored variable", F::List, true},
      {"Dict", "Text", "text operation on a stored variable", F::List, true},
      {"Dict", "Init", "clear the variable store", F::None, false},
      {"Dict", "NotV", "toggle a value", F::List, true},
      {"Dict", "SetD", "set a default value", F::List, false},
      {"Dict", "SetV", "set a value", F::List, false},
      {"Dict", "GetL", "get a value as a list", F::List, true},
      {"Dict", "GetV", "get a value", F::List, true},
      {"Dict", "DelV", "delete a value", F::List, false},
      {"Dict", "DelA", "delete all values of a variable", F::List, false},
      {"Dict", "AKey", "all keys", F::List, true},
      {"Dict", "AVal", "all values", F::List, true},
      {"Hndl", "List", "list operation on a given list", F::List, true},
      {"Hndl", "Dict", "record operation on a given record", F::List, true},
      {"AXEl", "GetV", "notification element: get attribute value", F::List, true},
      {"AXEl", "Val_", "notification element: parameterized attribute value", F::List, true},
      {"AXEl", "StSV", "notification element: set attributes from saved values", F::List, false},
      {"AXEl", "SetV", "notification element: set attribute values", F::List, false},
      {"AXEl", "PAct", "notification element: perform action", F::List, true},
      {"UIEl", "Val_", "target element: parameterized attribute value", F::List, true},
      {"UIEl", "StSV", "target element: set attributes from saved values", F::List, false},
      {"UIEl", "PAtr", "parameterized attribute names", F::None, true},
      {"UIEl", "SetE", "set the target element", F::List, true},
      {"UIEl", "AXEl", "make the notification element the target", F::None, false},
      {"UIEl", "Save", "save the target element under a name", F::List, false},
      {"UIEl", "Load", "load a saved element as target", F::List, false},
      {"UIEl", "SetV", "target element: set attribute values", F::List, false},
      {"UIEl", "GetV", "target element: get attribute value", F::List, true},
      {"UIEl", "Find", "find an element", F::List, true},
      {"UIEl", "PAct", "target element: perform action", F::List, true},
      {"Win_", "Hide", "hide all windows", F::Value, false},
      {"Win_", "Show", "restore window visibility", F::Record, false},
      {"Win_", "Visi", "get window visibility", F::Text, true},
      {"DicS", "Show", "show dictionary window", F::List, true},
      {"DicS", "Term", "term range in text", F::List, true},
      {"DicS", "Def_", "text definition", F::List, true},
      {"Date", "Util", "date utility", F::List, true},
      {"App_", "Util", "application utility", F::List, false},
      {"VlMk", "sPDF", "save a web view as PDF or image", F::ListOrText, true},
  };
  return table;
}

// Nothing comes back for the None form, for an absent parameter and for an unreadable one alike; a
// handler that must tell these apart has to look at the event itself.
std::optional<Value> readParameter(CommandForm form, const AppleEvent& event) {
  const Descriptor* d = event.directParameter();
  if (form == CommandForm::None || !d) return std::nullopt;
  switch (form) {
    case CommandForm::List:
      // A parameter that is not a list is wrapped, so the single text "a" reaches the handler as a
      // list of one item.
      if (auto l = listFromDescriptor(*d)) return Value(std::move(*l));
      return std::nullopt;
    case CommandForm::Record:
      // A parameter that is neither a record nor a list with items reads as an empty record, not
      // as nothing, so the handler has to check for the entries it needs.
      if (auto r = recordFromDescriptor(*d)) return Value(std::move(*r));
      return std::nullopt;
    case CommandForm::Value:
      return valueFromDescriptor(*d);
    case CommandForm::Text:
      // Numbers and booleans are accepted too: the integer 5 arrives as "5".
      if (auto t = textFromDescriptor(*d)) return Value(std::move(*t));
      return std::nullopt;
    case CommandForm::ListOrText:
      // Lists must skip the text reading, which would join {"a", "b"} into "ab". A non-list
      // without a text form, such as a record, goes on to the list reading and arrives as a list
      // of one.
      if (!d->isList())
        if (auto t = textFromDescriptor(*d)) return Value(std::move(*t));
      if (auto l = listFromDescriptor(*d)) return Value(std::move(*l));
      return std::nullopt;
    case CommandForm::None:
      break;
  }
  return std::nullopt;
}

// Providing the same class and ID again replaces the earlier handler here, but dispatch keeps
// using the registered one until registerCommands runs again.
bool CommandChannel::provide(const char* eventClass, const char* eventID, CommandHandler handler) {
  FourCC c = fourCCFromText(eventClass), i = fourCCFromText(eventID);
  for (const CommandRow& row : commandTable()) {
    if (fourCCFromText(row.eventClass) == c && fourCCFromText(row.eventID) == i) {
      // The entry keeps its row, so dispatch knows the form and the answer flag without searching
      // the table.
      provided_[keyOf(c, i)] = Entry{&row, std::move(handler)};
      return true;
    }
  }
  return false;
}

// Copies instead of moving, so it can be called again to pick up handlers provided since. It adds
// or overwrites entries and removes none; rows without a handler are skipped.
void CommandChannel::registerCommands() {
  for (const CommandRow& row : commandTable()) {
    // The class fills the upper 32 bits of the key and the ID the lower 32, so two different pairs
    // cannot share a key.
    auto key = keyOf(fourCCFromText(row.eventClass), fourCCFromText(row.eventID));
    auto it = provided_.find(key);
    if (it != provided_.end()) registered_[key] = it->second;
  }
}

bool CommandChannel::isRegistered(FourCC eventClass, FourCC eventID) const {
  return registered_.count(keyOf(eventClass, eventID)) != 0;
}

// False means only that no handler is registered. A handler that answers nothing, or whose answer
// cannot be formed into a descriptor, still counts as served and leaves the reply as it was.
bool CommandChannel::dispatch(const AppleEvent& event, AppleEvent& reply) {
  auto it = registered_.find(keyOf(event.eventClass, event.eventID));
  if (it == registered_.end()) return false;
  // Copied: a command may run handlers that provide or replace commands.
  Entry entry = it->second;
  // The input refers to the caller's event, so a handler that needs the event after it returns
  // must copy what it uses.
  CommandInput input{readParameter(entry.row->form, event), event};
  std::optional<Value> answer = entry.handler(input);
  // For a row that does not answer, the handler still runs but its result is dropped.
  if (entry.row->answers && answer) {
    if (auto d = descriptorFromValue(std::move(*answer)))
      reply.setParam(desc::kDirectObject, std::move(*d));
  }
  return true;
}

}  // namespace lumetto::host
