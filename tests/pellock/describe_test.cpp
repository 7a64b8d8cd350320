// Rendering of user info and the reading of signals as notifications.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/describe.h"
#include "core/signal_map.h"

namespace pellock {
namespace {

// Owns one reference for its lifetime. Copying is off because two owners would release the same
// reference twice.
struct Variant {
  GVariant* v;
  // New GVariants start with a floating reference; sinking it makes it ours, so the unref in the
  // destructor balances.
  explicit Variant(GVariant* value) : v(g_variant_ref_sink(value)) {}
  explicit Variant(const char* text) {
    GError* err = nullptr;
    // The parser already returns a full reference, so nothing is sunk here.
    v = g_variant_parse(nullptr, text, nullptr, nullptr, &err);
    if (!v) {
      ADD_FAILURE() << text << ": " << err->message;
      g_error_free(err);
      // The failure is already recorded; an empty tuple stands in so that the caller and the
      // destructor still have a valid value.
      v = g_variant_ref_sink(g_variant_new("()"));
    }
  }
  ~Variant() { g_variant_unref(v); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
};

std::string describe(const char* text, const DescribeLimits& limits = {}) {
  Variant v(text);
  return describe_variant(v.v, limits);
}

TEST(Describe, ThePropertyListShape) {
  // The keys come out sorted, although "sender" is given first, and the variants around the values
  // leave no trace. A colon makes a text quoted; dots do not.
  EXPECT_EQ(describe("{'sender': <':1.7'>, 'arguments': <('org.example.Name', '', ':1.42')>}"),
            "{\n"
            "    arguments =     (\n"
            "        org.example.Name,\n"
            "        \"\",\n"
            "        \":1.42\"\n"
            "    );\n"
            "    sender = \":1.7\";\n"
            "}");
  // A collection inside a list indents its opening twice, as these descriptions do.
  EXPECT_EQ(describe("[{'a': 1}]"),
            "(\n"
            "        {\n"
            "        a = 1;\n"
            "    }\n"
            ")");
  EXPECT_EQ(describe("@a{sv} {}"), "{\n}");
  EXPECT_EQ(describe("{'e': <@as []>}"), "{\n    e =     (\n    );\n}");
}

TEST(Describe, Scalars) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Texts of letters, digits, dots and underscores stay bare; others, the empty one included, are
  // quoted, with escapes for quotes, backslashes and control characters but not for é. Bytes are
  // grouped by four, so five give "<01ab0010 ff>". Variants and a set maybe show only what they
  // hold.
  const std::vector<Case> cases = {
      {"'plain_Text.9'", "plain_Text.9"},
      {"''", "\"\""},
      {"'two words'", "\"two words\""},
      {"'/org/x'", "\"/org/x\""},
      {"'say \"hi\" \\\\ there'", "\"say \\\"hi\\\" \\\\ there\""},
      {"'line\\nnext\\ttab\\r'", "\"line\\nnext\\ttab\\r\""},
      {"'bell\\u0007'", "\"bell\\U0007\""},
      {"'caf\\u00e9'", "\"caf\xC3\xA9\""},
      {"objectpath '/a/b'", "\"/a/b\""},
      {"signature 'a{sv}'", "\"a{sv}\""},
      {"true", "1"},
      {"false", "0"},
      {"byte 255", "255"},
      {"int16 -32768", "-32768"},
      {"uint64 18446744073709551615", "18446744073709551615"},
      {"int64 -9223372036854775808", "-9223372036854775808"},
      {"handle 3", "3"},
      {"1.5", "1.5"},
      {"-0.1", "-0.1"},
      {"1e300", "1e+300"},
      {"<<<'wrapped'>>>", "wrapped"},
      {"@ms nothing", "<null>"},
      {"just 'x'", "x"},
      {"@ay []", "<>"},
      {"@ay [0x01, 0xab, 0x00, 0x10, 0xff]", "<01ab0010 ff>"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.in), c.out) << c.in;
}

TEST(Describe, RecordKeysSorted) {
  // Sorted on the key itself, not on its printed form: the quote mark of "a b" would otherwise put
  // it first. Capitals come before small letters.
  EXPECT_EQ(describe("{'b': <1>, 'a b': <2>, 'A': <3>, 'a': <4>}"),
            "{\n    A = 3;\n    a = 4;\n    \"a b\" = 2;\n    b = 1;\n}");
  // Numbers sort as numbers, not as text.
  EXPECT_EQ(describe("{10: 'x', 9: 'y', -1: 'z'}"), "{\n    -1 = z;\n    9 = y;\n    10 = x;\n}");
}

TEST(Describe, HostileValuesStayBounded) {
  const DescribeLimits limits{
      .max_depth = 8, .max_items = 5, .max_string_bytes = 16, .max_total_bytes = 2000};
  {
    // Deep nesting of lists and of variants.
    GVariant* deep = g_variant_new_int32(1);
    GVariant* chain = g_variant_new_int32(1);
    // Each new container takes over the floating reference of its child, so only the outermost
    // value of each chain needs an owner.
    for (int i = 0; i < 200; ++i) {
      deep = g_variant_new_tuple(&deep, 1);
      chain = g_variant_new_variant(chain);
    }
    Variant d(deep), c(chain);
    const std::string a = describe_variant(d.v, limits);
    EXPECT_NE(a.find("..."), std::string::npos);
    EXPECT_LT(a.size(), 2000u);
    // Variants print nothing of their own but still count as depth, so 200 of them end in the mark
    // alone, with no brackets.
    EXPECT_EQ(describe_variant(c.v, limits), "...");
  }
  {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (int i = 0; i < 100000; ++i) g_variant_builder_add(&b, "s", "item");
    Variant big(g_variant_builder_end(&b));
    // Five items are shown, the limit, and the rest are counted: 100000 - 5 = 99995.
    EXPECT_EQ(describe_variant(big.v, limits),
              "(\n    item,\n    item,\n    item,\n    item,\n    item,\n    ... (99995 more)\n)");
  }
  {
    // Many wide records: the total bound stops it, the brackets still close.
    Variant wide("[{'k1': 'v', 'k2': 'v', 'k3': 'v'}, {'k': 'v'}, {'k': 'v'}, {'k': 'v'}]");
    // Only the total is set; the other limits keep their defaults. The result may pass 60 bytes,
    // as the mark and the closing brackets are still written, so the check allows up to 200.
    const std::string a = describe_variant(wide.v, DescribeLimits{.max_total_bytes = 60});
    EXPECT_NE(a.find("..."), std::string::npos) << a;
    EXPECT_EQ(a.back(), ')') << a;
    EXPECT_LT(a.size(), 200u);
  }
  {
    // Cut texts stay valid UTF-8 and say how much was left out.
    Variant s(
        g_variant_new_string("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"
                             "\xE2\x82\xAC"));
    // Each € takes 3 bytes. Five make 15, and a sixth would end at 18, past the limit of 16, so
    // the cut falls back to a whole character and 3 bytes are left over.
    const std::string a = describe_variant(s.v, limits);
    EXPECT_EQ(a,
              "\"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\"... (3 more bytes)");
    EXPECT_TRUE(g_utf8_validate(a.data(), static_cast<gssize>(a.size()), nullptr));
  }
}

TEST(SignalMap, OrdinarySignal) {
  Variant args("('org.example.Name', '', ':1.42')");
  const Notification n = notification_from_signal(
      ":1.7", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged", args.v);
  // The name is the interface and the member joined by a dot; the path becomes the object, and
  // sender and arguments become the user info.
  EXPECT_EQ(n.name, "org.freedesktop.DBus.NameOwnerChanged");
  EXPECT_EQ(n.object, "/org/freedesktop/DBus");
  EXPECT_EQ(n.user_info,
            "{\n    arguments =     (\n        org.example.Name,\n        \"\",\n"
            "        \":1.42\"\n    );\n    sender = \":1.7\";\n}");

  // No arguments and no sender (a peer connection): an empty list, no sender key.
  Variant none("()");
  const Notification bare = notification_from_signal(nullptr, "/p", "a.b", "C", none.v);
  EXPECT_EQ(bare.user_info, "{\n    arguments =     (\n    );\n}");
}

TEST(SignalMap, Envelope) {
  // `name` and `info` are filled in only for rows read as an envelope. In the others `name` is
  // null and must not be compared.
  struct Case {
    const char* path;
    const char* args;
    bool read_as_envelope;
    const char* name;
    std::optional<std::string> object;
    std::optional<std::string> info;
  };
  // An envelope needs the right path and exactly two strings and a record; one argument more or
  // fewer makes it a plain signal. In an envelope, an empty object text and an empty record both
  // turn into no value rather than an empty one.
  const std::vector<Case> cases = {
      {kEnvelopePath, "('my odd name!', '/obj', {'k': <'v'>})", true, "my odd name!", "/obj",
       "{\n    k = v;\n}"},
      {kEnvelopePath, "('n', '', @a{sv} {})", true, "n", std::nullopt, std::nullopt},
      // Anything else is a plain signal of that interface.
      {kEnvelopePath, "('n', '', {'k': <1>}, 'extra')", false, nullptr, kEnvelopePath, {}},
      {kEnvelopePath, "('n', '')", false, nullptr, kEnvelopePath, {}},
      {"/elsewhere", "('n', '', @a{sv} {})", false, nullptr, "/elsewhere", {}},
  };
  for (const Case& c : cases) {
    Variant args(c.args);
    const Notification n =
        notification_from_signal(":1.9", c.path, kEnvelopeInterface, kEnvelopeMember, args.v);
    if (c.read_as_envelope) {
      EXPECT_EQ(n.name, c.name) << c.args;
      EXPECT_EQ(n.object, c.object) << c.args;
      EXPECT_EQ(n.user_info, c.info) << c.args;
    } else {
      EXPECT_EQ(n.name, std::string(kEnvelopeInterface) + "." + kEnvelopeMember) << c.args;
      EXPECT_EQ(n.object, c.object) << c.args;
      ASSERT_TRUE(n.user_info) << c.args;
      // Only the plain form has a sender in its user info, so this shows that the arguments were
      // not unpacked.
      EXPECT_NE(n.user_info->find("sender = \":1.9\""), std::string::npos) << *n.user_info;
    }
  }
}

TEST(SignalMap, HugeNamesAreCut) {
  const std::string long_name(100000, 'n');
  // "@a{sv}" takes a ready-made value, and an array without children has to be told its element
  // type, as there is none to take it from.
  Variant args(g_variant_new("(ss@a{sv})", long_name.c_str(), "",
                             g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
  const Notification n =
      notification_from_signal(":1.9", kEnvelopePath, kEnvelopeInterface, kEnvelopeMember, args.v);
  // The dots come on top of the limit. The name is plain ASCII, so the cut falls exactly at
  // `kMaxNameBytes`.
  EXPECT_EQ(n.name, std::string(kMaxNameBytes, 'n') + "...");
}

}  // namespace
}  // namespace pellock
