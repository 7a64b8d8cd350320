// Descriptors: construction, coercions and the strict binary codec.

#include "host/descriptor.h"

#include <charconv>
#include <cstring>

#include <unicode/utf8.h>

namespace lumetto::host {

// Builds typed descriptors, coerces them to text or lists, and converts them to and from bytes.
// The type decides which storage carries the content: bytes, integer, real, items or fields. The
// encoder writes a type code and then a payload shaped by that type, and the decoder reads the
// same layout through a bounds-checked cursor, failing as a whole on malformed input. A change to
// one side's layout therefore needs the same change on the other. Event parameters are kept at the
// end as an ordered list of keywords and descriptors.
Descriptor Descriptor::text(std::string utf8, FourCC type) {
  Descriptor d;
  d.type_ = type;
  d.bytes_ = std::move(utf8);
  return d;
}

Descriptor Descriptor::boolean(bool b) {
  Descriptor d;
  d.type_ = desc::kBoolean;
  d.i_ = b ? 1 : 0;
  return d;
}

Descriptor Descriptor::integer(FourCC type, std::int64_t v) {
  Descriptor d;
  d.type_ = type;
  d.i_ = v;
  return d;
}

Descriptor Descriptor::real(FourCC type, double v) {
  Descriptor d;
  d.type_ = type;
  // A single is rounded to float precision at once, so the stored value equals what comes back
  // after encoding, which writes only 32 bits.
  d.d_ = type == desc::kSingle ? double(float(v)) : v;
  return d;
}

Descriptor Descriptor::code(FourCC type, FourCC code) {
  Descriptor d;
  d.type_ = type;
  // Codes share the integer storage, so comparing i_ in operator== covers them too.
  d.i_ = code;
  return d;
}

Descriptor Descriptor::list(std::vector<Descriptor> items) {
  Descriptor d;
  d.type_ = desc::kList;
  d.items_ = std::move(items);
  return d;
}

Descriptor Descriptor::record(std::vector<std::pair<FourCC, Descriptor>> fields) {
  Descriptor d;
  d.type_ = desc::kRecord;
  d.fields_ = std::move(fields);
  return d;
}

Descriptor Descriptor::opaque(FourCC type, std::string bytes) {
  Descriptor d;
  d.type_ = type;
  d.bytes_ = std::move(bytes);
  return d;
}

const Descriptor* Descriptor::field(FourCC key) const {
  for (const auto& [k, v] : fields_)
    if (k == key) return &v;
  return nullptr;
}

// An existing field is replaced where it stands and a new one goes to the end. The position
// matters, because equality and encoding follow the field order.
void Descriptor::setField(FourCC key, Descriptor d) {
  for (auto& [k, v] : fields_)
    if (k == key) {
      v = std::move(d);
      return;
    }
  fields_.emplace_back(key, std::move(d));
}

static bool isTextType(FourCC t) {
  using namespace desc;
  return t == kText || t == kUTF16 || t == kUTF8 || t == kPlainText || t == kCString ||
         t == kPString || t == kIntlText;
}

static bool isIntegerType(FourCC t) {
  using namespace desc;
  return t == kShort || t == kLong || t == kMagnitude || t == kComp;
}

static bool isCodeType(FourCC t) {
  using namespace desc;
  return t == kType || t == kEnum || t == kKeyword || t == kSign;
}

// Lists are joined without separators, so 1, true, "x" gives "1truex"; an empty list gives an
// empty text, and one item without a text form makes the whole list fail. Null, records and codes
// have no text form.
std::optional<std::string> Descriptor::coerceToText() const {
  using namespace desc;
  if (isTextType(type_) || type_ == kFileURL) return bytes_;
  char buf[64];
  if (isIntegerType(type_)) {
    // to_chars ignores the locale and writes no terminating zero, hence the explicit end. A 64-bit
    // integer needs at most 20 characters and the shortest form of a double also fits in 64, so
    // the error code is not consulted.
    auto r = std::to_chars(buf, buf + sizeof buf, i_);
    return std::string(buf, r.ptr);
  }
  if (type_ == kSingle || type_ == kDouble) {
    auto r = std::to_chars(buf, buf + sizeof buf, d_);
    return std::string(buf, r.ptr);
  }
  if (type_ == kBoolean) return i_ ? "true" : "false";
  if (type_ == kTrue) return "true";
  if (type_ == kFalse) return "false";
  if (type_ == kList) {
    std::string out;
    for (const Descriptor& item : items_) {
      auto t = item.coerceToText();
      if (!t) return std::nullopt;
      out += *t;
    }
    return out;
  }
  return std::nullopt;
}

// Anything but a list becomes a list of one, records and null included.
Descriptor Descriptor::coerceToList() const {
  if (type_ == desc::kList) return *this;
  return list({*this});
}

bool Descriptor::operator==(const Descriptor& o) const {
  // The second test is true only for two NaNs, which plain comparison would call different;
  // without it a descriptor holding NaN would not equal its own copy.
  return type_ == o.type_ && bytes_ == o.bytes_ && i_ == o.i_ &&
         (d_ == o.d_ || (d_ != d_ && o.d_ != o.d_)) && items_ == o.items_ && fields_ == o.fields_;
}

// --- codec -------------------------------------------------------------------

namespace {

constexpr int kMaxDepth = 200;

// Numbers are written lowest byte first: 258 becomes 02 01 00 00.
void putU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void putU64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
// Codes go highest byte first, unlike numbers, so their four characters appear in reading order in
// the output.
void putCode(std::string& out, FourCC c) {
  for (int i = 3; i >= 0; --i) out.push_back(char((c >> (8 * i)) & 0xFF));
}

void encodeInto(std::string& out, const Descriptor& d) {
  using namespace desc;
  FourCC t = d.type();
  putCode(out, t);
  if (t == kList) {
    putU32(out, std::uint32_t(d.items().size()));
    for (const auto& item : d.items()) encodeInto(out, item);
  } else if (t == kRecord) {
    putU32(out, std::uint32_t(d.fields().size()));
    for (const auto& [k, v] : d.fields()) {
      putCode(out, k);
      encodeInto(out, v);
    }
  } else if (t == kNull || t == kTrue || t == kFalse) {
  } else if (t == kBoolean) {
    out.push_back(char(d.intValue() ? 1 : 0));
  } else if (t == kShort) {
    // The unsigned type keeps the low 16 bits with defined shifts: -2 is written as FE FF.
    std::uint16_t v = std::uint16_t(d.intValue());
    out.push_back(char(v & 0xFF));
    out.push_back(char(v >> 8));
  } else if (t == kLong || t == kMagnitude) {
    // Signed and unsigned share this layout: -1 as kLong and 4294967295 as kMagnitude both give FF
    // FF FF FF, and only the type code lets the decoder tell them apart.
    putU32(out, std::uint32_t(d.intValue()));
  } else if (t == kComp) {
    putU64(out, std::uint64_t(d.intValue()));
  } else if (t == kSingle) {
    float f = float(d.realValue());
    std::uint32_t bits;
    // Copies the bit pattern rather than the numeric value, so negative zero and infinities
    // survive.
    std::memcpy(&bits, &f, 4);
    putU32(out, bits);
  } else if (t == kDouble) {
    double f = d.realValue();
    std::uint64_t bits;
    std::memcpy(&bits, &f, 8);
    putU64(out, bits);
  } else if (isCodeType(t)) {
    putCode(out, d.codeValue());
  } else {
    // Texts and types without a layout of their own carry a byte length, which lets a reader take
    // them in without knowing the type.
    putU32(out, std::uint32_t(d.bytes().size()));
    out += d.bytes();
  }
}

// A cursor over bytes it does not own, which must outlive it. A read first checks that enough
// bytes remain and otherwise returns false without moving, so pos_ never passes the end and
// remaining() cannot wrap around.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}
  bool atEnd() const { return pos_ == s_.size(); }
  std::size_t remaining() const { return s_.size() - pos_; }

  bool u8(std::uint8_t& v) {
    if (remaining() < 1) return false;
    v = std::uint8_t(s_[pos_++]);
    return true;
  }
  bool u16(std::uint16_t& v) {
    if (remaining() < 2) return false;
    // The casts to uint8_t come before the shift because char may be signed, and a byte such as FE
    // would otherwise spread its sign over the upper bits.
    v = std::uint16_t(std::uint8_t(s_[pos_]) | (std::uint8_t(s_[pos_ + 1]) << 8));
    pos_ += 2;
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (remaining() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t(std::uint8_t(s_[pos_ + i])) << (8 * i);
    pos_ += 4;
    return true;
  }
  bool u64(std::uint64_t& v) {
    if (remaining() < 8) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t(std::uint8_t(s_[pos_ + i])) << (8 * i);
    pos_ += 8;
    return true;
  }
  bool code(FourCC& c) {
    if (remaining() < 4) return false;
    c = 0;
    for (int i = 0; i < 4; ++i) c = (c << 8) | std::uint8_t(s_[pos_ + i]);
    pos_ += 4;
    return true;
  }
  bool bytes(std::size_t n, std::string& out) {
    // Checked before the copy, so a huge length in a short input fails without allocating for it.
    if (remaining() < n) return false;
    out.assign(s_.data() + pos_, n);
    pos_ += n;
    return true;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// U8_NEXT advances i past one character and sets c negative for an ill-formed sequence. An empty
// text passes.
bool validUTF8(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  int32_t i = 0, n = int32_t(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

// out is assigned only after its own content has been read completely; nested parts are built in
// local vectors first.
bool decodeInto(Reader& r, Descriptor& out, int depth) {
  using namespace desc;
  if (depth > kMaxDepth) return false;
  FourCC t;
  if (!r.code(t)) return false;
  if (t == kList) {
    std::uint32_t n;
    // An item takes at least the 4 bytes of its type code, so with 40 bytes left a count above 10
    // cannot be true. Refusing it here keeps a forged count from allocating a huge vector.
    if (!r.u32(n) || n > r.remaining() / 4) return false;
    std::vector<Descriptor> items(n);
    for (auto& item : items)
      if (!decodeInto(r, item, depth + 1)) return false;
    out = Descriptor::list(std::move(items));
    return true;
  }
  if (t == kRecord) {
    std::uint32_t n;
    // A field needs at least 8 bytes, 4 for its key and 4 for the type of its value, so 40 bytes
    // allow 5 fields.
    if (!r.u32(n) || n > r.remaining() / 8) return false;
    std::vector<std::pair<FourCC, Descriptor>> fields(n);
    for (auto& [k, v] : fields)
      if (!r.code(k) || !decodeInto(r, v, depth + 1)) return false;
    out = Descriptor::record(std::move(fields));
    return true;
  }
  // The type code is the whole encoding of these three, so no payload is read.
  if (t == kNull || t == kTrue || t == kFalse) {
    out = t == kNull ? Descriptor::null() : Descriptor::opaque(t, {});
    return true;
  }
  if (t == kBoolean) {
    std::uint8_t b;
    // Only 0 and 1 are accepted, which leaves one valid encoding per boolean.
    if (!r.u8(b) || b > 1) return false;
    out = Descriptor::boolean(b != 0);
    return true;
  }
  if (t == kShort) {
    std::uint16_t v;
    if (!r.u16(v)) return false;
    // Going through int16_t restores the sign: FE FF is read as 65534 and becomes -2.
    out = Descriptor::integer(t, std::int16_t(v));
    return true;
  }
  if (t == kLong || t == kMagnitude) {
    std::uint32_t v;
    if (!r.u32(v)) return false;
    // The same 32 bits are sign-extended for kLong and zero-extended for kMagnitude.
    out = Descriptor::integer(t, t == kLong ? std::int64_t(std::int32_t(v)) : std::int64_t(v));
    return true;
  }
  if (t == kComp) {
    std::uint64_t v;
    if (!r.u64(v)) return false;
    out = Descriptor::integer(t, std::int64_t(v));
    return true;
  }
  if (t == kSingle) {
    std::uint32_t bits;
    if (!r.u32(bits)) return false;
    float f;
    std::memcpy(&f, &bits, 4);
    out = Descriptor::real(t, f);
    return true;
  }
  if (t == kDouble) {
    std::uint64_t bits;
    if (!r.u64(bits)) return false;
    double f;
    std::memcpy(&f, &bits, 8);
    out = Descriptor::real(t, f);
    return true;
  }
  if (isCodeType(t)) {
    FourCC c;
    if (!r.code(c)) return false;
    out = Descriptor::code(t, c);
    return true;
  }
  std::uint32_t n;
  std::string data;
  if (!r.u32(n) || !r.bytes(n, data)) return false;
  // Only text types must be valid UTF-8; the bytes of other types are kept unchanged, so an
  // unknown type can be encoded again as it came.
  if (isTextType(t) && !validUTF8(data)) return false;
  out =
      isTextType(t) ? Descriptor::text(std::move(data), t) : Descriptor::opaque(t, std::move(data));
  return true;
}

}  // namespace

std::string encodeDescriptor(const Descriptor& d) {
  std::string out;
  encodeInto(out, d);
  return out;
}

std::optional<Descriptor> decodeDescriptor(std::string_view bytes) {
  Reader r(bytes);
  Descriptor d;
  // The input must be exactly one descriptor: leftover bytes after it fail the decode too.
  if (!decodeInto(r, d, 0) || !r.atEnd()) return std::nullopt;
  return d;
}

const Descriptor* AppleEvent::param(FourCC keyword) const {
  for (const auto& [k, v] : params)
    if (k == keyword) return &v;
  return nullptr;
}

// Keeps at most one entry per keyword when parameters are added through here, replacing in place
// so that their order stays stable.
void AppleEvent::setParam(FourCC keyword, Descriptor d) {
  for (auto& [k, v] : params)
    if (k == keyword) {
      v = std::move(d);
      return;
    }
  params.emplace_back(keyword, std::move(d));
}

}  // namespace lumetto::host
