// The Lua 5.4 script engine. Lua errors are longjmps: every function here that can raise
// keeps no C++ object with a destructor alive across the raising call, and no C++
// exception is allowed to cross into Lua.

#include <lua.hpp>

#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/script_engine.h"
#include "engine/script_file.h"
#include "host/atomic_file.h"

namespace lumetto::engine {

using host::Descriptor;
using host::FourCC;
namespace desc = host::desc;

namespace {

// Registry keys (addresses of these statics are unique light userdata).
char kCodeMeta, kCodeCache, kNullKey, kRecordMark, kListMark, kScriptKey, kEngineKey;

// Limits nesting in both directions, and the outermost value has depth 0. A table that contains
// itself therefore ends in a failed conversion at depth 201 and does not recurse without end.
constexpr int kMaxDepth = 200;

// Each entry becomes a function in lumetto.cmd that calls send with the two codes. LuaScript::send
// refuses codes longer than four characters, so a longer one here would raise an error whenever
// its command is called.
struct CommandName {
  const char* name;
  const char* eventClass;
  const char* eventID;
};

// The terminology: every command of the runtime by a name an author can read.
constexpr CommandName kCommands[] = {
    {"openURL", "GURL", "GURL"},
    {"sleep", "Slee", "p___"},
    {"setActivationPolicy", "App_", "ActP"},
    {"debugLog", "Debu", "gLog"},
    {"postNotification", "Post", "Noti"},
    {"runCommand", "Cmd_", "Run_"},
    {"terminateCommand", "Cmd_", "Quit"},
    {"runJavaScript", "WebV", "JS__"},
    {"findText", "WebV", "Find"},
    {"playSound", "Play", "Snd_"},
    {"activeApplicationInfo", "Info", "AApp"},
    {"appletInfo", "Info", "TApp"},
    {"runHandler", "LmTo", "RunH"},
    {"applyHandlerResult", "LmTo", "Hndl"},
    {"postKeyEvent", "Post", "KeyE"},
    {"moveMouse", "Post", "Move"},
    {"mouseClick", "Post", "Clck"},
    {"regex", "Text", "Regx"},
    {"re", "Text", "RE__"},
    {"textUtil", "Text", "Util"},
    {"urlUtil", "Text", "URL_"},
    {"pathUtil", "Text", "Path"},
    {"dictList", "Dict", "List"},
    {"dictRecord", "Dict", "Dict"},
    {"dictNumber", "Dict", "Num_"},
    {"dictText", "Dict", "Text"},
    {"dictInit", "Dict", "Init"},
    {"dictToggle", "Dict", "NotV"},
    {"dictSetDefault", "Dict", "SetD"},
    {"dictSet", "Dict", "SetV"},
    {"dictGetList", "Dict", "GetL"},
    {"dictGet", "Dict", "GetV"},
    {"dictDelete", "Dict", "DelV"},
    {"dictDeleteAll", "Dict", "DelA"},
    {"dictAllKeys", "Dict", "AKey"},
    {"dictAllValues", "Dict", "AVal"},
    {"listOp", "Hndl", "List"},
    {"recordOp", "Hndl", "Dict"},
    {"axGetValue", "AXEl", "GetV"},
    {"axParameterizedValue", "AXEl", "Val_"},
    {"axSetSavedValues", "AXEl", "StSV"},
    {"axSetValues", "AXEl", "SetV"},
    {"axPerformAction", "AXEl", "PAct"},
    {"uiParameterizedValue", "UIEl", "Val_"},
    {"uiSetSavedValues", "UIEl", "StSV"},
    {"uiParameterizedAttributeNames", "UIEl", "PAtr"},
    {"uiSetTarget", "UIEl", "SetE"},
    {"uiTargetNotificationElement", "UIEl", "AXEl"},
    {"uiSave", "UIEl", "Save"},
    {"uiLoad", "UIEl", "Load"},
    {"uiSetValues", "UIEl", "SetV"},
    {"uiGetValue", "UIEl", "GetV"},
    {"uiFind", "UIEl", "Find"},
    {"uiPerformAction", "UIEl", "PAct"},
    {"hideWindows", "Win_", "Hide"},
    {"showWindows", "Win_", "Show"},
    {"windowVisibility", "Win_", "Visi"},
    {"showDictionary", "DicS", "Show"},
    {"dictionaryTermRange", "DicS", "Term"},
    {"dictionaryDefinition", "DicS", "Def_"},
    {"dateUtil", "Date", "Util"},
    {"appUtil", "App_", "Util"},
    {"saveWebView", "VlMk", "sPDF"},
};

// The property function and the command table, written in Lua because they only move
// values between tables.
constexpr char kPrelude[] = R"LUA(
local stored, names, env, send, commands = ...
local function property(t)
  if type(t) ~= "table" then error("property expects a table of names and defaults", 2) end
  for k, v in pairs(t) do
    if type(k) == "string" then
      local s = stored[k]
      if s ~= nil then v = s end
      rawset(env, k, v)
      names[k] = true
    end
  end
end
local cmd = {}
for name, codes in pairs(commands) do
  local c, i = codes[1], codes[2]
  cmd[name] = function(parameter) return send(c, i, parameter) end
end
return property, cmd
)LUA";

// Declared ahead because LuaScript, which is defined first, keeps a pointer to its engine.
class LuaEngine;

// --- values going into Lua (may raise: only run inside a protected call) ----------

void pushCode(lua_State* L, FourCC code) {
  // Codes are interned: the same number yields the same userdata while one is alive. Lua compares
  // userdata without an __eq by identity, so this is what makes two codes equal and lets a code
  // work as a table key.
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kCodeCache);
  lua_rawgeti(L, -1, lua_Integer(code));
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    auto* p = static_cast<FourCC*>(lua_newuserdatauv(L, sizeof(FourCC), 0));
    *p = code;
    lua_rawgetp(L, LUA_REGISTRYINDEX, &kCodeMeta);
    lua_setmetatable(L, -2);
    // Stores a second reference in the cache, which sits at -3 at that moment, and keeps the first
    // one as the result. Removing the cache at the end leaves just the code on the stack.
    lua_pushvalue(L, -1);
    lua_rawseti(L, -3, lua_Integer(code));
  }
  lua_remove(L, -2);
}

void pushNull(lua_State* L) {
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kNullKey);
}

// Tags a table by giving it a shared metatable that hasMark recognises by identity. A table has
// one metatable, so a new mark replaces an earlier mark or any metatable the table had.
void markTable(lua_State* L, int idx, const void* mark) {
  idx = lua_absindex(L, idx);
  lua_rawgetp(L, LUA_REGISTRYINDEX, mark);
  lua_setmetatable(L, idx);
}

// Pushes exactly one Lua value for a descriptor, recursing into lists and records. It can raise,
// so scripts' values reach it through pushProtected, and it must hold no C++ object that needs a
// destructor.
void pushDescriptor(lua_State* L, const Descriptor& d, int depth) {
  if (depth > kMaxDepth) luaL_error(L, "value too deep");
  FourCC t = d.type();
  // A table needs room for itself, a key and a value; a value that is not a table needs at
  // most three slots while it is pushed (a new code), so only tables check the stack.
  if (t == desc::kList || t == desc::kRecord) luaL_checkstack(L, 6, "value too deep");
  if (t == desc::kList) {
    const auto& items = d.items();
    lua_createtable(L, int(items.size()), 0);
    for (std::size_t i = 0; i < items.size(); ++i) {
      pushDescriptor(L, items[i], depth + 1);
      // Lua sequences start at 1, so item 0 lands at index 1.
      lua_rawseti(L, -2, lua_Integer(i + 1));
    }
  } else if (t == desc::kRecord) {
    // A record with a list of user fields is read from that list alone; its other fields are not
    // carried over. The list is flat, label then value: "a", 1, "b", 2 becomes {a = 1, b = 2}.
    const Descriptor* usrf = d.field(desc::kUserFields);
    if (usrf && usrf->isList()) {
      const auto& items = usrf->items();
      lua_createtable(L, 0, int(items.size() / 2));
      // The test on i + 1 drops a last label that has no value, instead of reading past the end of
      // the list.
      for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
        const std::string& label = items[i].bytes();
        lua_pushlstring(L, label.data(), label.size());
        pushDescriptor(L, items[i + 1], depth + 1);
        lua_rawset(L, -3);
      }
    } else {
      lua_createtable(L, 0, int(d.fields().size()));
      for (const auto& field : d.fields()) {
        pushCode(L, field.first);
        pushDescriptor(L, field.second, depth + 1);
        lua_rawset(L, -3);
      }
    }
    // The mark keeps an empty record a record on its way back, since an unmarked empty table is
    // read as a list.
    markTable(L, -1, &kRecordMark);
  } else if (t == desc::kNull) {
    // A sentinel stands for null because assigning nil to a table field would remove it; with the
    // sentinel the key stays visible to the script.
    pushNull(L);
  } else if (t == desc::kBoolean) {
    lua_pushboolean(L, d.intValue() != 0);
  } else if (t == desc::kTrue || t == desc::kFalse) {
    lua_pushboolean(L, t == desc::kTrue);
  } else if (t == desc::kShort || t == desc::kLong || t == desc::kMagnitude || t == desc::kComp) {
    lua_pushinteger(L, lua_Integer(d.intValue()));
  } else if (t == desc::kSingle || t == desc::kDouble) {
    lua_pushnumber(L, lua_Number(d.realValue()));
  } else if (t == desc::kType || t == desc::kEnum || t == desc::kKeyword || t == desc::kSign) {
    pushCode(L, d.codeValue());
  } else {
    // Any other type arrives as its raw bytes in a Lua string, which may hold zero bytes.
    lua_pushlstring(L, d.bytes().data(), d.bytes().size());
  }
}

// Carries the input through lua_pcall as one light userdata. If `single` is set it is pushed and
// `items` is not looked at; otherwise `items` must be set.
struct PushArgs {
  const std::vector<Descriptor>* items;
  const Descriptor* single;
};

int pushArgsProtected(lua_State* L) {
  // The struct and the descriptors belong to the caller of pushProtected, so an error raised in
  // here jumps over nothing that needs destroying. The pop leaves the pushed values as the only
  // results.
  auto* args = static_cast<const PushArgs*>(lua_touserdata(L, 1));
  lua_pop(L, 1);
  if (args->single) {
    pushDescriptor(L, *args->single, 0);
    return 1;
  }
  int n = int(args->items->size());
  luaL_checkstack(L, n + 4, "too many arguments");
  for (const Descriptor& item : *args->items) pushDescriptor(L, item, 0);
  return n;
}

// Pushes the values; on failure leaves an error message and answers false.
bool pushProtected(lua_State* L, const std::vector<Descriptor>* items, const Descriptor* single,
                   int* count) {
  // Pushing can raise, for instance when memory runs out or a value is too deep, so it runs in a
  // protected call. With LUA_MULTRET the number of results is not known in advance and is measured
  // against `base`, taken before the function was pushed.
  PushArgs args{items, single};
  int base = lua_gettop(L);
  lua_pushcfunction(L, pushArgsProtected);
  lua_pushlightuserdata(L, &args);
  if (lua_pcall(L, 1, LUA_MULTRET, 0) != LUA_OK) return false;
  *count = lua_gettop(L) - base;
  return true;
}

// --- values coming out of Lua (never raises) ----------------------------------------

std::string sanitizedUTF8(const char* s, std::size_t n) {
  // Text handed to the runtime must be valid UTF-8, while a Lua string can hold any bytes. The
  // first pass only checks, so that valid text is copied in one piece.
  const auto* p = reinterpret_cast<const std::uint8_t*>(s);
  int32_t i = 0, len = int32_t(n);
  bool valid = true;
  while (i < len) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c < 0) {
      valid = false;
      break;
    }
  }
  if (valid) return std::string(s, n);
  std::string out;
  out.reserve(n + 8);
  // The second pass copies the valid sequences and puts U+FFFD where U8_NEXT reports an error: the
  // bytes 61 FF 62 become "a", U+FFFD, "b".
  i = 0;
  while (i < len) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";  // U+FFFD
    else
      out.append(s + start, std::size_t(i - start));
  }
  return out;
}

bool hasMark(lua_State* L, int idx, const void* mark) {
  // Uses `idx` before anything is pushed, so a negative index is fine here. Without a metatable
  // nothing was pushed and nothing needs popping.
  if (!lua_getmetatable(L, idx)) return false;
  lua_rawgetp(L, LUA_REGISTRYINDEX, mark);
  bool same = lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  return same;
}

bool isCodeUserdata(lua_State* L, int idx, FourCC* code) {
  // The metatable is compared before the memory is read, so userdata of another kind is not taken
  // for a FourCC.
  if (lua_type(L, idx) != LUA_TUSERDATA || !hasMark(L, idx, &kCodeMeta)) return false;
  *code = *static_cast<const FourCC*>(lua_touserdata(L, idx));
  return true;
}

bool isNullSentinel(lua_State* L, int idx) {
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kNullKey);
  bool same = lua_rawequal(L, idx, -1);
  lua_pop(L, 1);
  return same;
}

bool toDescriptor(lua_State* L, int idx, Descriptor& out, int depth);

// Decides between list and record, then converts the contents. It uses `idx` while pushing and
// popping, so it needs an absolute index, which toDescriptor provides.
bool tableToDescriptor(lua_State* L, int idx, Descriptor& out, int depth) {
  bool forcedList = hasMark(L, idx, &kListMark);
  bool forcedRecord = hasMark(L, idx, &kRecordMark);
  lua_Unsigned n = lua_rawlen(L, idx);
  // Count the entries to tell a sequence from a record.
  std::size_t entries = 0;
  bool codeKeys = false;
  lua_pushnil(L);
  while (lua_next(L, idx)) {
    ++entries;
    FourCC c;
    if (isCodeUserdata(L, -2, &c)) codeKeys = true;
    lua_pop(L, 1);
  }
  // A mark decides first, and a list mark outranks the count. Otherwise {10, 20, 30} has 3 entries
  // and length 3 and is a list, while {1, 2, x = 3} has 3 entries and length 2 and is a record. An
  // unmarked empty table has 0 and 0, so it is a list.
  bool isList = forcedList || (!forcedRecord && entries == n);
  if (isList) {
    out = Descriptor::list();
    // Sized up front, so each item is converted straight into its place and the reference passed
    // down stays valid.
    out.items().resize(std::size_t(n));
    for (lua_Unsigned i = 1; i <= n; ++i) {
      lua_rawgeti(L, idx, lua_Integer(i));
      bool ok = toDescriptor(L, lua_gettop(L), out.items()[std::size_t(i - 1)], depth + 1);
      lua_pop(L, 1);
      if (!ok) return false;
    }
    return true;
  }
  out = Descriptor::record();
  if (codeKeys) {
    // Code keys form fields; a record that also has text keys cannot be formed.
    lua_pushnil(L);
    while (lua_next(L, idx)) {
      FourCC c;
      if (!isCodeUserdata(L, -2, &c)) {
        lua_pop(L, 2);
        // The pop before this return takes off both key and value. Each way out of a table walk
        // has to leave the stack as it was found, because the callers go on using it.
        return false;
      }
      out.fields().emplace_back(c, Descriptor());
      if (!toDescriptor(L, lua_gettop(L), out.fields().back().second, depth + 1)) {
        lua_pop(L, 2);
        return false;
      }
      lua_pop(L, 1);
    }
    return true;
  }
  // An empty record has no user fields at all, not an empty list of them.
  if (entries == 0) return true;
  out.fields().emplace_back(desc::kUserFields, Descriptor::list());
  auto& usrf = out.fields().back().second.items();
  usrf.reserve(entries * 2);
  lua_pushnil(L);
  while (lua_next(L, idx)) {
    // The key must stay as it is for the next lua_next. Calling lua_tolstring on a number would
    // turn the key itself into a string and upset the walk, so numbers are formatted by hand
    // below.
    int kt = lua_type(L, -2);
    if (kt == LUA_TSTRING) {
      std::size_t len;
      const char* k = lua_tolstring(L, -2, &len);  // a string key: no conversion, no raise
      usrf.push_back(Descriptor::text(sanitizedUTF8(k, len)));
    } else if (kt == LUA_TNUMBER) {
      // Number keys become text labels: 3 gives "3" and 1.5 gives "1.5". Seventeen digits are
      // enough to tell any two doubles apart.
      char buf[64];
      if (lua_isinteger(L, -2))
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(lua_tointeger(L, -2)));
      else
        std::snprintf(buf, sizeof buf, "%.17g", double(lua_tonumber(L, -2)));
      usrf.push_back(Descriptor::text(buf));
    } else {
      lua_pop(L, 1);  // keys of other kinds have no label
      continue;
    }
    usrf.emplace_back();
    if (!toDescriptor(L, lua_gettop(L), usrf.back(), depth + 1)) {
      lua_pop(L, 2);
      return false;
    }
    lua_pop(L, 1);
  }
  return true;
}

// Converts the value at `idx` without changing the stack. It answers false when the value is too
// deep, the stack cannot grow or a record mixes code keys with others, and `out` may then be
// partly filled.
bool toDescriptor(lua_State* L, int idx, Descriptor& out, int depth) {
  if (depth > kMaxDepth || !lua_checkstack(L, 6)) return false;
  idx = lua_absindex(L, idx);
  switch (lua_type(L, idx)) {
    case LUA_TNIL:
    case LUA_TNONE:
      out = Descriptor::null();
      return true;
    case LUA_TBOOLEAN:
      out = Descriptor::boolean(lua_toboolean(L, idx));
      return true;
    case LUA_TNUMBER:
      if (lua_isinteger(L, idx)) {
        lua_Integer v = lua_tointeger(L, idx);
        // Integers that fit 32 bits use the shorter type and the rest the 64-bit one: 2147483647
        // is a kLong, 2147483648 a kComp.
        out = (v >= INT32_MIN && v <= INT32_MAX) ? Descriptor::integer(desc::kLong, v)
                                                 : Descriptor::integer(desc::kComp, v);
      } else {
        out = Descriptor::real(desc::kDouble, double(lua_tonumber(L, idx)));
      }
      return true;
    case LUA_TSTRING: {
      std::size_t len;
      const char* s = lua_tolstring(L, idx, &len);
      out = Descriptor::text(sanitizedUTF8(s, len));
      return true;
    }
    case LUA_TTABLE:
      return tableToDescriptor(L, idx, out, depth);
    case LUA_TUSERDATA: {
      FourCC c;
      if (isCodeUserdata(L, idx, &c)) {
        out = Descriptor::code(desc::kType, c);
        return true;
      }
      if (isNullSentinel(L, idx)) {
        out = Descriptor::null();
        return true;
      }
      [[fallthrough]];
    }
    default: {
      // What has no counterpart in the runtime, such as a function, is described as text with its
      // kind and address, so a value holding one can still be passed on.
      char buf[64];
      std::snprintf(buf, sizeof buf, "%s: %p", lua_typename(L, lua_type(L, idx)),
                    lua_topointer(L, idx));
      out = Descriptor::text(buf);
      return true;
    }
  }
}

// Functions, threads and foreign userdata are no state: they are not stored.
bool isStorable(lua_State* L, int idx) {
  int t = lua_type(L, idx);
  if (t == LUA_TFUNCTION || t == LUA_TTHREAD || t == LUA_TLIGHTUSERDATA) return false;
  if (t == LUA_TUSERDATA) {
    FourCC c;
    return isCodeUserdata(L, idx, &c) || isNullSentinel(L, idx);
  }
  return true;
}

ScriptError errorFromLua(lua_State* L, int idx, const std::string& appName) {
  ScriptError e;
  e.appName = appName;
  idx = lua_absindex(L, idx);
  if (lua_type(L, idx) == LUA_TTABLE) {
    // Reads the fields "number" and "message", the same two that LuaScript::send puts into its
    // error table, so a command's error number survives when the script does not catch it. Raw
    // access keeps metamethods from running here, outside a protected call.
    lua_pushliteral(L, "number");
    lua_rawget(L, idx);
    if (lua_type(L, -1) == LUA_TNUMBER) {
      lua_Integer n =
          lua_isinteger(L, -1) ? lua_tointeger(L, -1) : lua_Integer(lua_tonumber(L, -1));
      // Clamped to the range of int32: an error number of 3000000000 is reported as 2147483647.
      e.number = int(n < INT32_MIN ? INT32_MIN : n > INT32_MAX ? INT32_MAX : n);
    }
    lua_pop(L, 1);
    lua_pushliteral(L, "message");
    lua_rawget(L, idx);
    if (lua_type(L, -1) == LUA_TSTRING) {
      std::size_t len;
      const char* s = lua_tolstring(L, -1, &len);
      e.message = sanitizedUTF8(s, len);
    }
    lua_pop(L, 1);
    return e;
  }
  if (lua_type(L, idx) == LUA_TSTRING) {
    std::size_t len;
    const char* s = lua_tolstring(L, idx, &len);
    e.message = sanitizedUTF8(s, len);
  } else {
    // An error can be any Lua value. When it is neither table nor string, only its type is named:
    // error(true) gives "error object is a boolean value".
    e.message = std::string("error object is a ") + luaL_typename(L, idx) + " value";
  }
  return e;
}

// Changes only A to Z, whatever the locale, and leaves bytes of multibyte characters alone. The
// handler index and the lookup both use it, so their names meet in one form.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// --- the script -----------------------------------------------------------------------

class LuaScript final : public Script {
 public:
  // The path is only stored here; reading the file and creating the Lua state is left to open,
  // which can report a failure.
  LuaScript(LuaEngine* engine, std::string path) : engine_(engine), path_(std::move(path)) {}
  ~LuaScript() override {
    // The state is absent when open failed before creating it. Closing it frees every Lua object
    // of the script, so both registry references need no release of their own.
    if (L_) lua_close(L_);
  }

  bool open(std::string* error);
  CallOutcome executeAppleEvent(const host::AppleEvent& event) override;
  std::optional<std::string> store() override;

  int send(lua_State* L);

 private:
  // Pushes the handler named `lowerName` (or nothing); answers a script error when the
  // environment has two handlers whose names differ only in letter case.
  bool findHandler(lua_State* T, const std::string& lowerName, std::optional<ScriptError>* error);
  void rescan(lua_State* T);

  // Not owned. The Lua state also holds this pointer for print, so the engine has to outlive its
  // scripts.
  LuaEngine* engine_;
  std::string path_;
  // The source without stored state, kept so that store can write it back unchanged with new
  // values beside it.
  std::string source_;
  // The state found in the file, read once by open. In store its presence also tells that the file
  // holds values which must be replaced even if no property remains.
  std::optional<Descriptor> storedState_;
  lua_State* L_ = nullptr;
  // Registry references to the script's environment and to the set of property names. They let
  // later calls reach both tables while the stack of L_ is empty between calls.
  int envRef_ = LUA_NOREF;
  int namesRef_ = LUA_NOREF;
  // Maps a lowercased name to the name as the script spells it, for example "dorun" to "doRun". It
  // holds names and not functions, so a handler redefined under the same name is picked up without
  // a rescan.
  std::unordered_map<std::string, std::string> handlerIndex_;
  std::vector<std::string> caseConflicts_;
};

// Holds what its scripts share: the command sink, the applet's name and the output. Scripts ask
// for these at each use, so a change after loading affects scripts already loaded.
class LuaEngine final : public ScriptEngine {
 public:
  std::shared_ptr<Script> load(const std::string& path, std::string* error) override {
    auto script = std::make_shared<LuaScript>(this, path);
    // On failure the half-opened script is destroyed here together with its Lua state, and the
    // caller gets null with the reason in `error`.
    if (!script->open(error)) return nullptr;
    return script;
  }
  // The sink is not owned. While it is null, every command a script sends fails as not handled.
  void setCommandSink(CommandSink* sink) override { sink_ = sink; }
  void setAppName(std::string name) override { appName_ = std::move(name); }
  void setOutput(std::function<void(std::string_view)> output) override {
    output_ = std::move(output);
  }

  CommandSink* sink() const { return sink_; }
  const std::string& appName() const { return appName_; }
  // The line comes without a line end: the output function gets it as it is, and only the fallback
  // to standard output adds one and flushes.
  void write(std::string_view line) const {
    if (output_) {
      output_(line);
    } else {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
  }

 private:
  std::function<void(std::string_view)> output_;
  CommandSink* sink_ = nullptr;
  std::string appName_;
};

int codeToString(lua_State* L) {
  FourCC c = *static_cast<const FourCC*>(lua_touserdata(L, 1));
  char s[4];
  // Takes the bytes from the highest down, the reverse of luaCode: 0x4755524C gives 47, 55, 52,
  // 4C, which is "GURL".
  for (int i = 0; i < 4; ++i) s[i] = char((c >> (24 - 8 * i)) & 0xFF);
  lua_pushlstring(L, s, 4);
  return 1;
}

int nullToString(lua_State* L) {
  lua_pushliteral(L, "null");
  return 1;
}

int luaCode(lua_State* L) {
  std::size_t len;
  const char* s = luaL_checklstring(L, 1, &len);
  luaL_argcheck(L, len == 4, 1, "a code has four characters");
  FourCC c = 0;
  // The cast to an unsigned byte matters: a negative char would be sign-extended and overwrite the
  // bytes already shifted in.
  for (int i = 0; i < 4; ++i) c = (c << 8) | std::uint8_t(s[i]);
  pushCode(L, c);
  return 1;
}

int markAs(lua_State* L, const void* mark) {
  // Called without a value it makes a new table. Given a table it marks and returns that same
  // table, not a copy, so the caller's variable is marked too.
  if (lua_isnoneornil(L, 1)) {
    lua_settop(L, 0);
    lua_newtable(L);
  }
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 1);
  markTable(L, 1, mark);
  return 1;
}

int luaRecord(lua_State* L) {
  return markAs(L, &kRecordMark);
}
int luaList(lua_State* L) {
  return markAs(L, &kListMark);
}

void writeLine(LuaEngine* engine, const char* s, std::size_t n) {
  // An exception must not travel through Lua's C frames, so one thrown by the output function ends
  // here and the line is given up.
  try {
    engine->write(std::string_view(s, n));
  } catch (...) {
  }
}

int luaPrint(lua_State* L) {
  int n = lua_gettop(L);
  // luaL_tolstring may run a script's __tostring and raise. The buffer is Lua's own, so such an
  // error leaves no C++ object behind, which would not hold for a std::string.
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int i = 1; i <= n; ++i) {
    if (i > 1) luaL_addchar(&b, '\t');
    luaL_tolstring(L, i, nullptr);
    luaL_addvalue(&b);
  }
  luaL_pushresult(&b);
  std::size_t len;
  const char* s = lua_tolstring(L, -1, &len);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kEngineKey);
  auto* engine = static_cast<LuaEngine*>(lua_touserdata(L, -1));
  writeLine(engine, s, len);
  return 0;
}

int luaSend(lua_State* L) {
  // The C function finds its script through the registry, so one luaSend serves every state
  // without upvalues.
  lua_rawgetp(L, LUA_REGISTRYINDEX, &kScriptKey);
  auto* script = static_cast<LuaScript*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return script->send(L);
}

// Carries the outcome from sendImpl to the point where the error is raised. The message is a fixed
// array because lua_error jumps away without running destructors; snprintf cuts longer messages to
// 255 bytes.
struct SendState {
  bool failed = false;
  int number = 0;
  char message[256] = {0};
};

// All C++ work of a command round trip; the caller raises afterwards, when every object
// here is gone.
void sendImpl(lua_State* L, CommandSink* sink, SendState& st) {
  std::size_t clen, ilen;
  const char* cls = lua_tolstring(L, 1, &clen);
  const char* id = lua_tolstring(L, 2, &ilen);
  host::AppleEvent event;
  event.eventClass = host::fourCCFromText(std::string_view(cls, clen));
  event.eventID = host::fourCCFromText(std::string_view(id, ilen));
  if (!lua_isnoneornil(L, 3)) {
    Descriptor param;
    if (toDescriptor(L, 3, param, 0)) event.setParam(desc::kDirectObject, std::move(param));
  }
  host::AppleEvent reply;
  bool handled = false;
  try {
    handled = sink && sink->dispatch(event, reply);
  } catch (const std::exception& e) {
    st.failed = true;
    st.number = kErrGeneric;
    std::snprintf(st.message, sizeof st.message, "command failed: %s", e.what());
    return;
  } catch (...) {
    st.failed = true;
    st.number = kErrGeneric;
    std::snprintf(st.message, sizeof st.message, "command failed");
    return;
  }
  if (!handled) {
    // Not the missing-handler phrase: an unknown command must never disable an event.
    st.failed = true;
    st.number = kErrEventNotHandled;
    std::snprintf(st.message, sizeof st.message,
                  "lumetto.send: the runtime has no command of class \"%.*s\" and ID \"%.*s\"",
                  int(clen), cls, int(ilen), id);
    return;
  }
  // The presence of "errn" marks a failed command, whatever its number. The text from "errs" is
  // optional and gets a plain substitute.
  if (const Descriptor* errn = reply.param(host::fourCC("errn"))) {
    st.failed = true;
    st.number = int(errn->intValue());
    const Descriptor* errs = reply.param(host::fourCC("errs"));
    std::snprintf(st.message, sizeof st.message, "%s",
                  errs ? errs->bytes().c_str() : "command error");
    return;
  }
  int count = 0;
  const Descriptor* answer = reply.directParameter();
  if (!answer) {
    lua_pushnil(L);
    return;
  }
  // The answer is pushed under protection because the event and the reply are still alive here; an
  // error raised directly would skip their destructors. On failure the pop removes Lua's message
  // before send builds its own error table.
  if (!pushProtected(L, nullptr, answer, &count)) {
    lua_pop(L, 1);
    st.failed = true;
    st.number = kErrGeneric;
    std::snprintf(st.message, sizeof st.message, "the answer could not be read");
  }
}

int LuaScript::send(lua_State* L) {
  // These checks also turn a number into a string in place, so the lengths taken below are those
  // of the text. They come before sendImpl because they can raise.
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  luaL_argcheck(L, lua_rawlen(L, 1) <= 4, 1, "an event class has at most four characters");
  luaL_argcheck(L, lua_rawlen(L, 2) <= 4, 2, "an event ID has at most four characters");
  // Makes index 3 exist even when no parameter was given, and drops extra arguments.
  lua_settop(L, 3);
  SendState st;
  sendImpl(L, engine_->sink(), st);
  if (st.failed) {
    // Raises a table and not a string, so a script that catches the error can read its number, and
    // errorFromLua finds both fields if the script does not catch it.
    lua_createtable(L, 0, 2);
    lua_pushinteger(L, st.number);
    lua_setfield(L, -2, "number");
    lua_pushstring(L, st.message);
    lua_setfield(L, -2, "message");
    return lua_error(L);
  }
  return 1;
}

int atPanic(lua_State* L) {
  const char* msg = lua_tostring(L, -1);
  std::fprintf(stderr, "lumetto: unrecoverable Lua error: %s\n", msg ? msg : "?");
  std::fflush(stderr);
  return 0;  // Lua aborts
}

// A path without a slash lies in the current folder: "main.scpt" gives "." and "/a/b/main.scpt"
// gives "/a/b".
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Builds the script in a fixed order: state, registry entries, library, environment, prelude, and
// last the script's own body. The body runs in this call, so everything it may use has to be in
// place by then. On failure L_ stays set and the destructor closes it.
bool LuaScript::open(std::string* error) {
  auto contents = host::readWholeFile(path_);
  if (!contents) {
    if (error) *error = "cannot read " + path_;
    return false;
  }
  ScriptFile file = splitScriptFile(*contents);
  source_ = std::move(file.source);
  storedState_ = std::move(file.state);

  L_ = luaL_newstate();
  if (!L_) {
    if (error) *error = "out of memory";
    return false;
  }
  // Set right after creation, because the setup below calls Lua outside a protected call, where an
  // error ends in this function.
  lua_atpanic(L_, atPanic);
  luaL_openlibs(L_);
  lua_gc(L_, LUA_GCGEN, 0, 0);

  // Raw addresses for luaSend and luaPrint. They stay valid because the script lives behind a
  // shared_ptr and is not moved after open.
  lua_pushlightuserdata(L_, this);
  lua_rawsetp(L_, LUA_REGISTRYINDEX, &kScriptKey);
  lua_pushlightuserdata(L_, engine_);
  lua_rawsetp(L_, LUA_REGISTRYINDEX, &kEngineKey);
  lua_pushcfunction(L_, luaPrint);
  lua_setglobal(L_, "print");

  luaL_newmetatable(L_, "lumetto.code");
  lua_pushcfunction(L_, codeToString);
  lua_setfield(L_, -2, "__tostring");
  // With a __metatable field getmetatable answers this text and setmetatable refuses, so ordinary
  // script code does not get at the metatable that identifies codes.
  lua_pushliteral(L_, "locked");
  lua_setfield(L_, -2, "__metatable");
  lua_rawsetp(L_, LUA_REGISTRYINDEX, &kCodeMeta);

  lua_newtable(L_);  // interned codes, collected when no script value holds them
  lua_createtable(L_, 0, 1);
  lua_pushliteral(L_, "v");
  lua_setfield(L_, -2, "__mode");
  lua_setmetatable(L_, -2);
  lua_rawsetp(L_, LUA_REGISTRYINDEX, &kCodeCache);

  // The null sentinel is one userdata whose identity is its meaning; its content is not used. The
  // metatable only makes it print as "null".
  lua_newuserdatauv(L_, 1, 0);
  lua_createtable(L_, 0, 2);
  lua_pushcfunction(L_, nullToString);
  lua_setfield(L_, -2, "__tostring");
  lua_pushliteral(L_, "lumetto.null");
  lua_setfield(L_, -2, "__name");
  lua_setmetatable(L_, -2);
  lua_rawsetp(L_, LUA_REGISTRYINDEX, &kNullKey);

  // The two mark tables serve as metatables and are told apart by address. "__lumetto" is no
  // metamethod of Lua, so a marked table behaves like a plain one.
  lua_createtable(L_, 0, 1);
  lua_pushliteral(L_, "record");
  lua_setfield(L_, -2, "__lumetto");
  lua_rawsetp(L_, LUA_REGISTRYINDEX, &kRecordMark);
  lua_createtable(L_, 0, 1);
  lua_pushliteral(L_, "list");
  lua_setfield(L_, -2, "__lumetto");
  lua_rawsetp(L_, LUA_REGISTRYINDEX, &kListMark);

  // package.path reaches only the applet's own Scripts folder.
  std::string folder = folderOf(path_);
  lua_getglobal(L_, "package");
  lua_pushstring(L_, (folder + "/?.lua;" + folder + "/?/init.lua").c_str());
  lua_setfield(L_, -2, "path");
  lua_pushliteral(L_, "");
  lua_setfield(L_, -2, "cpath");
  lua_pop(L_, 1);

  // The lumetto library.
  lua_createtable(L_, 0, 8);
  lua_pushcfunction(L_, luaSend);
  lua_setfield(L_, -2, "send");
  lua_pushcfunction(L_, luaCode);
  lua_setfield(L_, -2, "code");
  lua_pushcfunction(L_, luaRecord);
  lua_setfield(L_, -2, "record");
  lua_pushcfunction(L_, luaList);
  lua_setfield(L_, -2, "list");
  pushCode(L_, host::kMissingValue);
  lua_setfield(L_, -2, "missing");
  pushNull(L_);
  lua_setfield(L_, -2, "null");
  lua_setglobal(L_, "lumetto");

  // The script's own environment: its globals and handlers, reading through to the
  // standard library without ever being it.
  lua_newtable(L_);
  // Reads of unknown names fall through to the real globals, while assignments create entries in
  // the environment itself. This is how rescan can find the script's own functions without meeting
  // those of the library.
  lua_createtable(L_, 0, 1);
  lua_pushglobaltable(L_);
  lua_setfield(L_, -2, "__index");
  lua_setmetatable(L_, -2);
  envRef_ = luaL_ref(L_, LUA_REGISTRYINDEX);

  // Stored property values (only when the source is the one they were stored for).
  if (storedState_) {
    int count = 0;
    // A state that cannot be pushed, or that is no table, is dropped for an empty one, so the
    // script starts with its defaults and does not fail to load.
    if (!pushProtected(L_, nullptr, &*storedState_, &count) || !lua_istable(L_, -1)) {
      lua_settop(L_, 0);
      lua_newtable(L_);
    }
  } else {
    lua_newtable(L_);
  }
  int storedIdx = lua_gettop(L_);
  // Filled by the prelude's property function and kept by reference for store. A property that the
  // source no longer declares is missing here, so its old value vanishes with the next store.
  lua_newtable(L_);
  lua_pushvalue(L_, -1);
  namesRef_ = luaL_ref(L_, LUA_REGISTRYINDEX);
  int namesIdx = lua_gettop(L_);

  if (luaL_loadbufferx(L_, kPrelude, sizeof kPrelude - 1, "=lumetto", "t") != LUA_OK) {
    if (error) *error = lua_tostring(L_, -1);
    return false;
  }
  // The five arguments must follow the order of the prelude's first line: stored, names, env,
  // send, commands.
  lua_pushvalue(L_, storedIdx);
  lua_pushvalue(L_, namesIdx);
  lua_rawgeti(L_, LUA_REGISTRYINDEX, envRef_);
  lua_getglobal(L_, "lumetto");
  lua_getfield(L_, -1, "send");
  lua_remove(L_, -2);
  lua_createtable(L_, 0, int(std::size(kCommands)));
  for (const auto& c : kCommands) {
    lua_createtable(L_, 2, 0);
    lua_pushstring(L_, c.eventClass);
    lua_rawseti(L_, -2, 1);
    lua_pushstring(L_, c.eventID);
    lua_rawseti(L_, -2, 2);
    lua_setfield(L_, -2, c.name);
  }
  if (lua_pcall(L_, 5, 2, 0) != LUA_OK) {
    if (error) *error = lua_tostring(L_, -1);
    return false;
  }
  // The prelude left property below cmd on the stack. cmd goes into the lumetto table and property
  // into the environment, where only the script itself sees it as a global.
  lua_getglobal(L_, "lumetto");
  lua_pushvalue(L_, -2);
  lua_setfield(L_, -2, "cmd");
  lua_pop(L_, 2);  // lumetto, cmd
  lua_rawgeti(L_, LUA_REGISTRYINDEX, envRef_);
  lua_pushvalue(L_, -2);
  lua_setfield(L_, -2, "property");
  lua_pop(L_, 2);  // env, property
  lua_settop(L_, 0);

  // Text only: bytecode cannot be checked, so it is refused.
  std::string chunkName = "@" + fileNameOf(path_);
  if (luaL_loadbufferx(L_, source_.data(), source_.size(), chunkName.c_str(), "t") != LUA_OK) {
    if (error) *error = lua_tostring(L_, -1);
    return false;
  }
  lua_rawgeti(L_, LUA_REGISTRYINDEX, envRef_);
  // The first upvalue of a loaded chunk is _ENV, so this gives the script its own environment in
  // place of the global table. lua_setupvalue pops the value only when it succeeds, hence the pop
  // otherwise.
  if (!lua_setupvalue(L_, -2, 1)) lua_pop(L_, 1);
  // Runs the body once, which defines the handlers and calls property. An error in it makes the
  // whole load fail.
  if (lua_pcall(L_, 0, 0, 0) != LUA_OK) {
    if (error) {
      const char* msg = lua_tostring(L_, -1);
      *error = msg ? msg : "error while loading the script";
    }
    return false;
  }
  lua_settop(L_, 0);
  rescan(L_);
  return true;
}

// Rebuilds the index from the environment's own entries; lua_next does not follow __index, so
// library functions do not appear. doRun and DoRun both give "dorun", and the second one met is
// noted as a conflict.
void LuaScript::rescan(lua_State* T) {
  handlerIndex_.clear();
  caseConflicts_.clear();
  lua_rawgeti(T, LUA_REGISTRYINDEX, envRef_);
  int env = lua_gettop(T);
  lua_pushnil(T);
  while (lua_next(T, env)) {
    if (lua_type(T, -2) == LUA_TSTRING && lua_type(T, -1) == LUA_TFUNCTION) {
      std::size_t len;
      const char* k = lua_tolstring(T, -2, &len);
      std::string key(k, len);
      std::string lower = asciiLower(key);
      auto [it, inserted] = handlerIndex_.emplace(lower, key);
      if (!inserted) caseConflicts_.push_back(lower);
    }
    lua_pop(T, 1);
  }
  lua_pop(T, 1);
}

bool LuaScript::findHandler(lua_State* T, const std::string& lowerName,
                            std::optional<ScriptError>* error) {
  // The first round uses the index as it stands. If the name is missing or no longer holds a
  // function, the index is rebuilt once and tried again. On success the function is left on top of
  // the stack, on failure nothing is.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (std::find(caseConflicts_.begin(), caseConflicts_.end(), lowerName) !=
        caseConflicts_.end()) {
      ScriptError e;
      e.appName = engine_->appName();
      e.message = "two handlers are named \"" + lowerName + "\" in different letter case";
      *error = e;
      return false;
    }
    auto it = handlerIndex_.find(lowerName);
    if (it != handlerIndex_.end()) {
      lua_rawgeti(T, LUA_REGISTRYINDEX, envRef_);
      lua_pushlstring(T, it->second.data(), it->second.size());
      // Reads the current value by its exact name, which may have changed since the last scan;
      // that is why its type is checked before it counts as found.
      lua_rawget(T, -2);
      lua_remove(T, -2);
      if (lua_type(T, -1) == LUA_TFUNCTION) return true;
      lua_pop(T, 1);
    }
    if (attempt == 0) rescan(T);  // handlers may be defined at run time
  }
  return false;
}

// Runs one handler and always answers with an outcome, holding either a result or an error. The
// steps are lookup, pushing the arguments, a protected call and converting the single result.
CallOutcome LuaScript::executeAppleEvent(const host::AppleEvent& event) {
  CallOutcome outcome;
  const Descriptor* nameDesc = event.param(desc::kSubroutineName);
  std::string name = nameDesc ? asciiLower(nameDesc->bytes()) : std::string();

  lua_State* T = lua_newthread(L_);
  // A new thread gives the call an empty stack of its own. The reference keeps the collector from
  // taking the thread while it runs, and each way out below has to release it.
  int threadRef = luaL_ref(L_, LUA_REGISTRYINDEX);

  std::optional<ScriptError> lookupError;
  // A name in two letter cases fills lookupError and is reported as such; a name that is simply
  // missing gets the not-handled number and phrase instead.
  if (!findHandler(T, name, &lookupError)) {
    luaL_unref(L_, LUA_REGISTRYINDEX, threadRef);
    if (lookupError) {
      outcome.error = std::move(lookupError);
    } else {
      ScriptError e;
      e.number = kErrEventNotHandled;
      e.appName = engine_->appName();
      e.message = "\u00abscript\u00bb doesn\u2019t understand the \u201c" + name +
                  "\u201d message (" + kNotHandledPhrase + ")";
      outcome.error = std::move(e);
    }
    return outcome;
  }

  int nargs = 0;
  if (const Descriptor* params = event.directParameter()) {
    // A list is spread over the handler's parameters, so a list of two items calls doRun(frontApp,
    // applet). Any other value is passed as one argument, and without a direct parameter there are
    // none.
    bool ok = params->isList() ? pushProtected(T, &params->items(), nullptr, &nargs)
                               : pushProtected(T, nullptr, params, &nargs);
    if (!ok) {
      outcome.error = errorFromLua(T, -1, engine_->appName());
      luaL_unref(L_, LUA_REGISTRYINDEX, threadRef);
      return outcome;
    }
  }

  // Asks for exactly one result: further ones are dropped, and a handler that returns nothing
  // yields nil, which is converted to null.
  if (lua_pcall(T, nargs, 1, 0) != LUA_OK) {
    outcome.error = errorFromLua(T, -1, engine_->appName());
  } else {
    Descriptor result;
    if (!toDescriptor(T, -1, result, 0)) {
      ScriptError e;
      e.appName = engine_->appName();
      e.message = "the handler's result cannot be sent to the runtime";
      outcome.error = std::move(e);
    } else {
      outcome.result = std::move(result);
    }
  }
  lua_settop(T, 0);
  luaL_unref(L_, LUA_REGISTRYINDEX, threadRef);
  return outcome;
}

// Composes the script file's new content from the unchanged source and the present values of the
// declared properties. It only returns the text; writing it is up to the caller.
std::optional<std::string> LuaScript::store() {
  if (!L_) return std::nullopt;
  if (!lua_checkstack(L_, 8)) return std::nullopt;
  int top = lua_gettop(L_);
  lua_rawgeti(L_, LUA_REGISTRYINDEX, namesRef_);
  int names = lua_gettop(L_);
  lua_rawgeti(L_, LUA_REGISTRYINDEX, envRef_);
  int env = lua_gettop(L_);
  std::vector<std::pair<std::string, Descriptor>> props;
  lua_pushnil(L_);
  while (lua_next(L_, names)) {
    // Only the name matters, so the value is popped and the key stays for the next lua_next. The
    // copy pushed below is what lua_rawget uses up, and the value comes from the environment, not
    // from the defaults.
    lua_pop(L_, 1);
    if (lua_type(L_, -1) != LUA_TSTRING) continue;
    std::size_t len;
    const char* k = lua_tolstring(L_, -1, &len);
    lua_pushvalue(L_, -1);
    lua_rawget(L_, env);
    Descriptor d;
    if (isStorable(L_, -1) && toDescriptor(L_, -1, d, 0))
      props.emplace_back(std::string(k, len), std::move(d));
    lua_pop(L_, 1);
  }
  lua_settop(L_, top);
  if (props.empty() && !storedState_) return std::nullopt;  // nothing to keep: leave the file be
  // lua_next gives no fixed order, so sorting by name makes equal values produce the same list
  // each time.
  std::sort(props.begin(), props.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Descriptor> usrf;
  // Writes the flat layout that pushDescriptor reads back: count = 3 and name = "x" become
  // "count", 3, "name", "x".
  for (auto& [k, v] : props) {
    usrf.push_back(Descriptor::text(k));
    usrf.push_back(std::move(v));
  }
  Descriptor state = Descriptor::record({{desc::kUserFields, Descriptor::list(std::move(usrf))}});
  return composeScriptFile(source_, state);
}

}  // namespace

std::unique_ptr<ScriptEngine> makeLuaEngine() {
  // The caller owns the engine and has to keep it for as long as any script loaded from it.
  return std::make_unique<LuaEngine>();
}

// Compiles the source without running it, in a bare state that is thrown away afterwards. No value
// means the syntax is fine; otherwise the text says what is wrong.
std::optional<std::string> checkLuaSyntax(const std::string& source, const std::string& chunkName) {
  lua_State* L = luaL_newstate();
  if (!L) return std::string("out of memory");
  std::optional<std::string> result;
  // Stored state is split off first, so a script file that already carries values can be checked
  // as well as plain source.
  ScriptFile file = splitScriptFile(source);
  if (luaL_loadbufferx(L, file.source.data(), file.source.size(), ("@" + chunkName).c_str(), "t") !=
      LUA_OK) {
    // The message belongs to the Lua state, so it is copied into `result` before lua_close frees
    // it.
    const char* msg = lua_tostring(L, -1);
    result = msg ? msg : "syntax error";
  }
  lua_close(L);
  return result;
}

// Builds the event that executeAppleEvent takes apart. A list given as parameters is spread over
// the handler's arguments, so to pass one list as a single argument it has to be wrapped in
// another list.
host::AppleEvent makeSubroutineCall(std::string lowercaseName,
                                    std::optional<host::Descriptor> parameters) {
  host::AppleEvent event;
  event.eventClass = host::fourCC("ascr");
  event.eventID = host::fourCC("psbr");
  event.setParam(desc::kSubroutineName, Descriptor::text(std::move(lowercaseName)));
  if (parameters) event.setParam(desc::kDirectObject, std::move(*parameters));
  return event;
}

}  // namespace lumetto::engine
