// The menu server, over GDBus. Our own small server rather than the menu library: the
// ids must be the model's own, the model is already a tree, and the answers' types are
// ours to test.

#include "platform/linux/dbus_menu.h"

#include <climits>

#include "platform/linux/status_icon.h"
#include "platform/linux/utf8_text.h"

namespace lumetto::platform::linux_desktop {

namespace {

// Serves a menu model to a menu host on the bus and turns the host's events back into handler
// calls. The XML is the contract: GDBus checks a call's argument types against it before
// onMethodCall runs, so a signature changed here must change in the matching g_variant_get or
// g_variant_new too. The model passes through snapshot into a shape and property dictionaries, and
// sendChanges compares these with what was last sent to choose a signal. While a host has the menu
// open, a differing layout waits in wanted_, and find, layout and propertiesOf keep answering from
// menu_, the menu the host knows.
constexpr char kIntrospection[] = R"XML(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/>
   <arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/>
   <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/>
   <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/>
   <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated">
   <arg type="u" name="revision"/>
   <arg type="i" name="parent"/>
  </signal>
  <signal name="ItemActivationRequested">
   <arg type="i" name="id"/>
   <arg type="u" name="timestamp"/>
  </signal>
 </interface>
</node>)XML";

// Signals are sent under this name, so it must stay equal to the interface name in the XML above.
constexpr char kInterface[] = "com.canonical.dbusmenu";

// Ids past what the bus carries are left out of the menu (a process would need two
// billion items first).
bool busId(std::uint64_t id, std::int32_t& out) {
  // Zero is refused because the bus side uses it for the root, which no item may claim. 2147483647
  // still passes and 2147483648 does not.
  if (id == 0 || id > std::uint64_t(INT32_MAX)) return false;
  out = std::int32_t(id);
  return true;
}

// An empty list of names asks for all properties, as it does in filtered.
bool wanted(const std::vector<std::string>& names, const char* name) {
  if (names.empty()) return true;
  for (const auto& n : names)
    if (n == name) return true;
  return false;
}

// The dictionary with only the asked-for names.
GVariant* filtered(GVariant* properties, const std::vector<std::string>& names) {
  // Without a filter the dictionary goes back as it came, still floating. The other path also
  // returns a floating one, so callers treat both alike.
  if (names.empty()) return properties;
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  GVariantIter iter;
  const gchar* key;
  GVariant* value;
  g_variant_iter_init(&iter, properties);
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    // The key is borrowed from the dictionary being read, which is why that dictionary is released
    // only after the loop. The value is a reference of its own and is dropped in each round.
    if (wanted(names, key)) g_variant_builder_add(&b, "{sv}", key, value);
    g_variant_unref(value);
  }
  // The argument is consumed: sinking turns the floating reference into a real one, and the unref
  // then frees it. A caller must not use the dictionary it passed in.
  g_variant_unref(g_variant_ref_sink(properties));
  return g_variant_builder_end(&b);
}

// The root has no MenuItem behind it, so its dictionary is made by hand. It only says that there
// are children to show.
GVariant* rootProperties() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_builder_end(&b);
}

// Copies the strings, so the result outlives the variant, which the callers release soon after.
std::vector<std::string> stringList(GVariant* strv) {
  std::vector<std::string> out;
  GVariantIter iter;
  const gchar* s;
  g_variant_iter_init(&iter, strv);
  while (g_variant_iter_next(&iter, "&s", &s)) out.emplace_back(s);
  return out;
}

std::vector<std::int32_t> intList(GVariant* ai) {
  std::vector<std::int32_t> out;
  GVariantIter iter;
  gint32 i;
  g_variant_iter_init(&iter, ai);
  while (g_variant_iter_next(&iter, "i", &i)) out.push_back(i);
  return out;
}

GVariant* intArray(const std::vector<std::int32_t>& ids) {
  GVariantBuilder b;
  // The explicit element type lets an empty list end as a valid empty array; a builder could not
  // infer the type without an element.
  g_variant_builder_init(&b, G_VARIANT_TYPE("ai"));
  for (auto id : ids) g_variant_builder_add(&b, "i", id);
  return g_variant_builder_end(&b);
}

// Searches depth first and returns a pointer into the model. It is good only while that menu lives
// unchanged, so nothing should hold it across a handler call.
const menus::MenuItem* findIn(const menus::Menu& menu, std::int32_t id) {
  for (const auto& item : menu.items) {
    std::int32_t own;
    if (busId(item.id, own) && own == id) return &item;
    if (item.submenu)
      if (auto* found = findIn(*item.submenu, id)) return found;
  }
  return nullptr;
}

}  // namespace

// Hosts read a single underscore in a label as the mark of an access key, and a doubled one as a
// plain underscore. "my_file" therefore becomes "my__file".
std::string dbusMenuLabel(const std::string& title) {
  std::string out;
  out.reserve(title.size());
  for (char c : title) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

// Properties at their protocol default are left out: an enabled item has no "enabled", and an
// unmarked one has no toggle entries. sendChanges relies on this, as a name missing from the new
// dictionary is reported as removed. The result is floating and belongs to whoever sinks it.
GVariant* DbusMenuServer::itemProperties(const menus::MenuItem& item) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  if (item.separator) {
    g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
    return g_variant_builder_end(&b);
  }
  std::string title = item.title;
  // The styled title stands in only when the plain one is empty, since the label carries text
  // without styling.
  if (title.empty() && item.styledTitle) title = item.styledTitle->plainText();
  g_variant_builder_add(&b, "{sv}", "label",
                        g_variant_new_string(validUtf8(dbusMenuLabel(title)).c_str()));
  if (!item.enabled) g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(FALSE));
  if (item.state != menus::ItemState::Off) {
    g_variant_builder_add(&b, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
    // 1 is a check mark, 2 the mixed state's mark.
    g_variant_builder_add(&b, "{sv}", "toggle-state",
                          g_variant_new_int32(item.state == menus::ItemState::On ? 1 : 2));
  }
  if (item.image) {
    std::string png = pngData(*item.image);
    // An image that gives no PNG data leaves the item without an icon rather than with an empty
    // one.
    if (!png.empty())
      g_variant_builder_add(
          &b, "{sv}", "icon-data",
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, png.data(), png.size(), 1));
  }
  if (item.submenu)
    g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_builder_end(&b);
}

DbusMenuServer::DbusMenuServer(GDBusConnection* connection, std::string path, Handlers handlers)
    : connection_(connection), path_(std::move(path)), handlers_(std::move(handlers)) {
  // Sets the baseline that the first sendChanges compares with. An absent menu has an empty shape
  // while a menu without items has -1 -2, so going from one to the other counts as a new layout.
  snapshot(menu_.get(), sentShape_, sentProperties_);
  // Without a connection the object still keeps its menu and its state, and emits and registers
  // nothing.
  if (!connection_) return;
  g_object_ref(connection_);
  // Parsed once and kept for the life of the process, shared by all servers.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {onMethodCall, onGetProperty, nullptr, {}};
  registration_ = g_dbus_connection_register_object(connection_, path_.c_str(), info->interfaces[0],
                                                    &vtable, this, nullptr, nullptr);
}

DbusMenuServer::~DbusMenuServer() {
  // The watch and the registration both hold this object as their callback data, so they end
  // before its members go. The connection is released last because unregistering needs it.
  if (hostWatch_) g_bus_unwatch_name(hostWatch_);
  if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
  for (auto& [id, p] : sentProperties_) g_variant_unref(p);
  if (connection_) g_object_unref(connection_);
}

void DbusMenuServer::setMenu(std::shared_ptr<menus::Menu> menu) {
  // Only the wish is stored here; sendChanges decides whether it becomes menu_ now or after the
  // open menu closes.
  wanted_ = std::move(menu);
  sendChanges();
}

// For a model edited in place: the same menu is read again and compared with the last snapshot.
void DbusMenuServer::refresh() {
  sendChanges();
}

const menus::MenuItem* DbusMenuServer::find(std::int32_t id) const {
  // Looks in menu_, not wanted_, so ids sent by a host are resolved against the menu it was given.
  return menu_ ? findIn(*menu_, id) : nullptr;
}

void DbusMenuServer::snapshot(const menus::Menu* menu, std::vector<std::int32_t>& shape,
                              std::map<std::int32_t, GVariant*>& properties) {
  // The shape: each menu's ids between -1 and -2, submenus nested in place.
  std::function<void(const menus::Menu&)> walk = [&](const menus::Menu& m) {
    // The markers are negative so that they cannot equal an id, which is at least 1. Items 5 and
    // 6, with 7 in the submenu of 6, give -1 5 6 -1 7 -2 -2. Without the markers, moving 7 out to
    // the top level would leave the list unchanged.
    shape.push_back(-1);
    for (const auto& item : m.items) {
      std::int32_t id;
      if (!busId(item.id, id)) continue;
      shape.push_back(id);
      // Sinking makes the map own one reference per entry; whoever discards the map must unref
      // each one.
      properties[id] = g_variant_ref_sink(itemProperties(item));
      if (item.submenu) walk(*item.submenu);
    }
    shape.push_back(-2);
  };
  if (menu) walk(*menu);
}

void DbusMenuServer::sendChanges() {
  std::vector<std::int32_t> shape;
  std::map<std::int32_t, GVariant*> properties;
  snapshot(wanted_.get(), shape, properties);
  // Only a different shape has to wait. With the same shape, even a new menu object is adopted at
  // once and just its property changes are sent.
  waiting_ = hostOpen_ && shape != sentShape_;
  if (waiting_) {
    // A new layout would tear the open menu down under the user's pointer: it waits
    // for the closing, and only the shown menu's own changes go now.
    for (auto& [id, p] : properties) g_variant_unref(p);
    properties.clear();
    shape.clear();
    snapshot(menu_.get(), shape, properties);
    // The shown menu was itself edited in place and has another shape, so it cannot be described
    // by property changes. The last sent snapshot stays as the baseline and waiting_ stays set, so
    // the closing sends the rest.
    if (shape != sentShape_) {
      for (auto& [id, p] : properties) g_variant_unref(p);
      return;
    }
  } else {
    menu_ = wanted_;
  }
  bool relayout = shape != sentShape_;
  if (relayout) {
    // The signal carries the new revision and parent 0, meaning the whole tree. The host then
    // fetches it with GetLayout, so no separate property signal is needed.
    ++revision_;
    if (connection_)
      g_dbus_connection_emit_signal(connection_, nullptr, path_.c_str(), kInterface,
                                    "LayoutUpdated", g_variant_new("(ui)", revision_, 0), nullptr);
  } else if (connection_) {
    // The same items: only what changed, and the names that went back to their defaults.
    GVariantBuilder updated, removed;
    g_variant_builder_init(&updated, G_VARIANT_TYPE("a(ia{sv})"));
    g_variant_builder_init(&removed, G_VARIANT_TYPE("a(ias)"));
    bool any = false;
    for (auto& [id, now] : properties) {
      // Equal shapes mean equal ids, so an entry exists for each one. This branch depends on
      // sentShape_ and sentProperties_ being replaced together.
      GVariant* before = sentProperties_[id];
      if (g_variant_equal(before, now)) continue;
      any = true;
      // The whole new dictionary is sent, not just the differing names. If an item goes from
      // checked to unchecked, its toggle-type and toggle-state are missing here and are listed as
      // removed below, otherwise the host would keep the mark.
      g_variant_builder_add(&updated, "(i@a{sv})", id, now);
      GVariantBuilder gone;
      g_variant_builder_init(&gone, G_VARIANT_TYPE("as"));
      bool anyGone = false;
      GVariantIter iter;
      const gchar* key;
      GVariant* value;
      g_variant_iter_init(&iter, before);
      while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
        GVariant* still = g_variant_lookup_value(now, key, nullptr);
        if (!still) {
          g_variant_builder_add(&gone, "s", key);
          anyGone = true;
        } else {
          g_variant_unref(still);
        }
        g_variant_unref(value);
      }
      if (anyGone)
        g_variant_builder_add(&removed, "(i@as)", id, g_variant_builder_end(&gone));
      else
        g_variant_builder_clear(&gone);
    }
    if (any)
      g_dbus_connection_emit_signal(
          connection_, nullptr, path_.c_str(), kInterface, "ItemsPropertiesUpdated",
          g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&updated),
                        g_variant_builder_end(&removed)),
          nullptr);
    else {
      // A builder that is not ended must be cleared, or its contents leak.
      g_variant_builder_clear(&updated);
      g_variant_builder_clear(&removed);
    }
  }
  // From here the new snapshot is what the host is taken to know, and the references of the old
  // one are given up.
  for (auto& [id, p] : sentProperties_) g_variant_unref(p);
  sentShape_ = std::move(shape);
  sentProperties_ = std::move(properties);
}

GVariant* DbusMenuServer::propertiesOf(std::int32_t id,
                                       const std::vector<std::string>& names) const {
  // Id 0 is the root even when there is no menu. An unknown id gives null, which callers have to
  // check.
  if (id == 0) return filtered(rootProperties(), names);
  const menus::MenuItem* item = find(id);
  return item ? filtered(itemProperties(*item), names) : nullptr;
}

// Depth 0 gives the item alone, 1 adds its children, and a negative depth goes all the way down.
// The id must be 0 or known, because the tuple needs a dictionary and propertiesOf gives null
// otherwise; GetLayout checks this first.
GVariant* DbusMenuServer::layout(std::int32_t id, int depth,
                                 const std::vector<std::string>& names) const {
  const menus::Menu* children = nullptr;
  if (id == 0)
    children = menu_.get();
  else if (const menus::MenuItem* item = find(id))
    children = item->submenu.get();
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("av"));
  if (children && depth != 0)
    for (const auto& child : children->items) {
      std::int32_t childId;
      if (!busId(child.id, childId)) continue;
      // Each child is a variant holding the same (ia{sv}av) as its parent.
      g_variant_builder_add(&list, "v", layout(childId, depth < 0 ? -1 : depth - 1, names));
    }
  GVariant* properties = propertiesOf(id, names);
  return g_variant_new("(i@a{sv}@av)", id, properties, g_variant_builder_end(&list));
}

void DbusMenuServer::hostOpened(const std::string& host) {
  hostOpen_ = true;
  // The open flag is set before this return, since the same host opening again needs no second
  // watch.
  if (host == host_ || host.empty() || !connection_) return;
  if (hostWatch_) g_bus_unwatch_name(hostWatch_);
  host_ = host;
  hostWatch_ = g_bus_watch_name_on_connection(
      connection_, host_.c_str(), G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer data) {
        // The peer that showed the menu left the bus, and its menu with it.
        auto* self = static_cast<DbusMenuServer*>(data);
        // The host may leave long after its menu closed, and then there is no closing to report.
        if (!self->hostOpen_) return;
        self->shown_ = false;
        self->choseSinceShown_ = false;
        // Marked closed before the handler runs, so a menu set from within it is sent at once
        // instead of waiting.
        self->hostClosed();
        if (self->handlers_.closed) self->handlers_.closed(self->menu_);
        if (self->waiting_) self->sendChanges();
      },
      this, nullptr);
}

void DbusMenuServer::hostClosed() {
  hostOpen_ = false;
}

bool DbusMenuServer::aboutToShow(std::int32_t id, const std::string& host) {
  if (id != 0 && !find(id)) return false;
  bool update = false;
  if (id == 0 && waiting_) {
    // The menu opens anew: what waited goes first, and the host reads it before it
    // shows anything.
    hostClosed();
    // The flag had to be cleared first, or sendChanges would put the layout off again. A changed
    // revision tells the host to read the layout anew.
    std::uint32_t before = revision_;
    sendChanges();
    update = revision_ != before;
  }
  hostOpened(host);
  return update;
}

bool DbusMenuServer::event(std::int32_t id, const std::string& name, const std::string& host) {
  if (id == 0) {
    if (name == "opened") {
      // A new showing starts, so an earlier choice no longer suppresses the report of its closing.
      shown_ = true;
      choseSinceShown_ = false;
      hostOpened(host);
    } else if (name == "closed") {
      // A choice already reported the closing; a host that never said "opened" still
      // closes its menu.
      bool report = shown_ || !choseSinceShown_;
      shown_ = false;
      choseSinceShown_ = false;
      hostClosed();
      auto top = menu_;
      if (report && handlers_.closed) handlers_.closed(top);
      if (waiting_) sendChanges();
    }
    return true;
  }
  const menus::MenuItem* item = find(id);
  if (!item) return false;  // unknown, or from a menu no longer shown
  // Other events, and clicks on separators, disabled items or submenu parents, are accepted
  // without effect. The id was known, so the answer is still true.
  if (name != "clicked" || item->separator || !item->enabled || item->submenu) return true;
  // Copied out now because the closed handler may replace or edit the menu, after which item could
  // dangle.
  std::uint64_t chosen = item->id;
  // The menu closes before the chosen item's action runs; the closing's handler may give
  // a new menu, and the choice still belongs to this one.
  auto top = menu_;
  shown_ = false;
  // Makes the host's own "closed" that follows stay silent. After opened, clicked, closed, shown_
  // is false and this is true, so the closing is reported once, here.
  choseSinceShown_ = true;
  hostClosed();
  if (handlers_.closed) handlers_.closed(top);
  if (handlers_.clicked) handlers_.clicked(top, chosen);
  // Left until both handlers are done, so that a layout still waiting goes out once the choice is
  // dealt with.
  if (waiting_) sendChanges();
  return true;
}

void DbusMenuServer::onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                  const gchar* method, GVariant* parameters,
                                  GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<DbusMenuServer*>(data);
  std::string m = method;
  // Copied because the sender's string belongs to the invocation, which is given up with the
  // reply, while events run after it.
  std::string host = sender ? sender : "";
  if (m == "GetLayout") {
    gint32 parent, depth;
    GVariant* names;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
    auto list = stringList(names);
    g_variant_unref(names);
    if (parent != 0 && !self->find(parent)) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no menu item %d", parent);
      return;
    }
    g_dbus_method_invocation_return_value(
        invocation,
        g_variant_new("(u@(ia{sv}av))", self->revision_, self->layout(parent, depth, list)));
  } else if (m == "GetGroupProperties") {
    GVariant *ids, *names;
    g_variant_get(parameters, "(@ai@as)", &ids, &names);
    auto idList = intList(ids);
    auto nameList = stringList(names);
    g_variant_unref(ids);
    g_variant_unref(names);
    if (idList.empty())  // no ids: every item
      for (const auto& [id, p] : self->sentProperties_) idList.push_back(id);
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    for (auto id : idList)
      if (GVariant* p = self->propertiesOf(id, nameList))
        g_variant_builder_add(&b, "(i@a{sv})", id, p);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
  } else if (m == "GetProperty") {
    gint32 id;
    const gchar* name;
    g_variant_get(parameters, "(i&s)", &id, &name);
    GVariant* p = self->propertiesOf(id, {});
    GVariant* value = p ? g_variant_lookup_value(p, name, nullptr) : nullptr;
    // The value found holds its own reference, so the floating dictionary can be sunk and freed
    // before the value is used.
    if (p) g_variant_unref(g_variant_ref_sink(p));
    if (!value) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "no property %s on item %d", name, id);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (m == "Event") {
    gint32 id;
    const gchar* name;
    g_variant_get(parameters, "(i&svu)", &id, &name, nullptr, nullptr);
    // The name points into the parameters, which may go with the invocation once it is answered.
    std::string event = name;
    // The answer first: the handler an event runs may take its time.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->event(id, event, host);
  } else if (m == "EventGroup") {
    GVariantIter* iter;
    g_variant_get(parameters, "(a(isvu))", &iter);
    std::vector<std::pair<std::int32_t, std::string>> events;
    gint32 id;
    const gchar* name;
    while (g_variant_iter_next(iter, "(i&svu)", &id, &name, nullptr, nullptr))
      events.emplace_back(id, name);
    g_variant_iter_free(iter);
    std::vector<std::int32_t> errors;
    // Checked before any event runs, because a click can bring a new menu in which the same ids
    // are no longer found.
    for (const auto& [eid, ename] : events)
      if (eid != 0 && !self->find(eid)) errors.push_back(eid);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ai)", intArray(errors)));
    for (const auto& [eid, ename] : events) self->event(eid, ename, host);
  } else if (m == "AboutToShow") {
    gint32 id;
    g_variant_get(parameters, "(i)", &id);
    bool update = self->aboutToShow(id, host);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", update));
  } else if (m == "AboutToShowGroup") {
    GVariant* ids;
    g_variant_get(parameters, "(@ai)", &ids);
    std::vector<std::int32_t> updates, errors;
    // The ids are taken in order. If 0 comes first and a layout was waiting, the later ids are
    // looked up in the new menu.
    for (auto id : intList(ids)) {
      if (id != 0 && !self->find(id))
        errors.push_back(id);
      else if (self->aboutToShow(id, host))
        updates.push_back(id);
    }
    g_variant_unref(ids);
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", intArray(updates), intArray(errors)));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

GVariant* DbusMenuServer::onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar* name, GError** error, gpointer) {
  std::string n = name;
  if (n == "Version") return g_variant_new_uint32(3);
  if (n == "TextDirection") return g_variant_new_string("ltr");
  if (n == "Status") return g_variant_new_string("normal");
  if (n == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  // GDBus expects a null result to come with the error set.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return nullptr;
}

}  // namespace lumetto::platform::linux_desktop
