// Our own small model of Apple-event descriptors and events. They exist only at the edge
// between the script engine and the core, and in stored files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/value.h"

namespace lumetto::host {

namespace desc {
inline constexpr FourCC kText = fourCC("utxt");
inline constexpr FourCC kUTF16 = fourCC("ut16");
inline constexpr FourCC kUTF8 = fourCC("utf8");
inline constexpr FourCC kPlainText = fourCC("TEXT");
inline constexpr FourCC kCString = fourCC("cstr");
inline constexpr FourCC kPString = fourCC("pstr");
inline constexpr FourCC kIntlText = fourCC("itxt");
inline constexpr FourCC kBoolean = fourCC("bool");
inline constexpr FourCC kTrue = fourCC("true");
inline constexpr FourCC kFalse = fourCC("fals");
inline constexpr FourCC kShort = fourCC("shor");
inline constexpr FourCC kLong = fourCC("long");
inline constexpr FourCC kMagnitude = fourCC("magn");
inline constexpr FourCC kComp = fourCC("comp");
inline constexpr FourCC kSingle = fourCC("sing");
inline constexpr FourCC kDouble = fourCC("doub");
inline constexpr FourCC kList = fourCC("list");
inline constexpr FourCC kRecord = fourCC("reco");
inline constexpr FourCC kNull = fourCC("null");
inline constexpr FourCC kType = fourCC("type");
inline constexpr FourCC kEnum = fourCC("enum");
inline constexpr FourCC kKeyword = fourCC("keyw");
inline constexpr FourCC kSign = fourCC("sign");
inline constexpr FourCC kFileURL = fourCC("furl");
inline constexpr FourCC kUserFields = fourCC("usrf");
inline constexpr FourCC kDirectObject = fourCC("----");
inline constexpr FourCC kSubroutineName = fourCC("snam");
}  // namespace desc

// A descriptor: a type with data, or a list of items, or a record of fields keyed by code.
// Scalar data is held in the type's natural form: text as UTF-8, integers and reals as
// numbers (the binary codec fixes their byte layout).
class Descriptor {
 public:
  Descriptor() : type_(desc::kNull) {}
  static Descriptor null() { return Descriptor(); }
  static Descriptor text(std::string utf8, FourCC type = desc::kText);
  static Descriptor boolean(bool b);
  static Descriptor integer(FourCC type, std::int64_t v);  // shor, long, magn, comp
  static Descriptor real(FourCC type, double v);           // sing, doub
  static Descriptor code(FourCC type, FourCC code);        // type, enum, keyw
  static Descriptor list(std::vector<Descriptor> items = {});
  static Descriptor record(std::vector<std::pair<FourCC, Descriptor>> fields = {});
  static Descriptor opaque(FourCC type, std::string bytes);

  FourCC type() const { return type_; }
  bool isList() const { return type_ == desc::kList; }
  bool isRecord() const { return type_ == desc::kRecord; }

  const std::string& bytes() const { return bytes_; }  // text (UTF-8) or opaque data
  std::int64_t intValue() const { return i_; }
  double realValue() const { return d_; }
  FourCC codeValue() const { return FourCC(i_); }

  const std::vector<Descriptor>& items() const { return items_; }
  std::vector<Descriptor>& items() { return items_; }
  const std::vector<std::pair<FourCC, Descriptor>>& fields() const { return fields_; }
  std::vector<std::pair<FourCC, Descriptor>>& fields() { return fields_; }
  const Descriptor* field(FourCC key) const;
  void setField(FourCC key, Descriptor d);

  // The coercions the event manager offers: to text (nothing when there is none) and
  // to a list (a single value becomes a one-item list).
  std::optional<std::string> coerceToText() const;
  Descriptor coerceToList() const;

  bool operator==(const Descriptor& o) const;

 private:
  FourCC type_;
  std::string bytes_;
  std::int64_t i_ = 0;
  double d_ = 0;
  std::vector<Descriptor> items_;
  std::vector<std::pair<FourCC, Descriptor>> fields_;
};

// Strict binary codec: every length is checked, depth is bounded, and trailing bytes are
// an error. Used for stored script state.
std::string encodeDescriptor(const Descriptor& d);
std::optional<Descriptor> decodeDescriptor(std::string_view bytes);

// An Apple event: class, ID and parameters by keyword; the reply is another event.
struct AppleEvent {
  FourCC eventClass = 0;
  FourCC eventID = 0;
  std::vector<std::pair<FourCC, Descriptor>> params;

  const Descriptor* param(FourCC keyword) const;
  void setParam(FourCC keyword, Descriptor d);
  const Descriptor* directParameter() const { return param(desc::kDirectObject); }
};

}  // namespace lumetto::host
