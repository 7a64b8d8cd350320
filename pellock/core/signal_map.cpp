/*
 * Turns a bus signal into a Notification along two paths. An envelope with the expected interface,
 * member, path and type is unpacked into what it carries; any other signal is named after its
 * interface and member and gets a record of its arguments and sender. Names and objects pass
 * through bounded(), and user info is rendered by describe_variant().
 */
#include "core/signal_map.h"

#include <cstring>
#include <string>

namespace pellock {

namespace {

std::string bounded(const char* s) {
  std::string out = s ? s : "";
  // The dots come on top of the limit, so the result can reach 4099 bytes.
  if (truncate_utf8(out, kMaxNameBytes)) out += "...";
  return out;
}

bool is_envelope(const char* object_path, const char* interface_name, const char* signal_name,
                 GVariant* parameters) {
  return interface_name && signal_name && object_path && parameters &&
         std::strcmp(interface_name, kEnvelopeInterface) == 0 &&
         std::strcmp(signal_name, kEnvelopeMember) == 0 &&
         std::strcmp(object_path, kEnvelopePath) == 0 &&
         g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssa{sv})"));
}

}  // namespace

Notification notification_from_signal(const char* sender, const char* object_path,
                                      const char* interface_name, const char* signal_name,
                                      GVariant* parameters, const DescribeLimits& limits) {
  Notification n;
  if (is_envelope(object_path, interface_name, signal_name, parameters)) {
    const char* name = nullptr;
    const char* object = nullptr;
    GVariant* user_info = nullptr;
    // The two strings point into parameters and must not be freed, but user_info comes with its
    // own reference, dropped below.
    g_variant_get(parameters, "(&s&s@a{sv})", &name, &object, &user_info);
    n.name = bounded(name);
    if (*object) n.object = bounded(object);
    if (g_variant_n_children(user_info) > 0) n.user_info = describe_variant(user_info, limits);
    g_variant_unref(user_info);
    return n;
  }

  std::string name = interface_name ? interface_name : "";
  if (!name.empty()) name += '.';
  name += signal_name ? signal_name : "";
  n.name = bounded(name.c_str());
  if (object_path) n.object = bounded(object_path);

  GVariantBuilder info;
  g_variant_builder_init(&info, G_VARIANT_TYPE_VARDICT);
  // Either way args holds one reference of its own, which the unref at the end releases.
  GVariant* args = parameters ? g_variant_ref(parameters) : g_variant_ref_sink(g_variant_new("()"));
  g_variant_builder_add(&info, "{sv}", "arguments", args);
  if (sender) g_variant_builder_add(&info, "{sv}", "sender", g_variant_new_string(sender));
  GVariant* record = g_variant_ref_sink(g_variant_builder_end(&info));
  n.user_info = describe_variant(record, limits);
  g_variant_unref(record);
  g_variant_unref(args);
  return n;
}

}  // namespace pellock
