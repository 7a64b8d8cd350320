// A SAX handler that builds script values as the parser reads, without a DOM in between.

#include "text/json_reader.h"

#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumetto::text {
namespace {

using host::List;
using host::Number;
using host::Record;
using host::RecordKey;
using host::Value;

// Records keep a key once; past this many entries a record finds repeated names through an
// index instead of a scan, so a large object is not read in quadratic time.
constexpr std::size_t kIndexFrom = 16;

struct Frame {
  Value container;
  std::string key;  // the member name waiting for its value (objects only)
  std::unordered_map<std::string, std::size_t> index;
};

class Builder {
 public:
  using json = nlohmann::json;

  bool null() { return add(host::Null{}); }
  bool boolean(bool b) { return add(Number::byte(b ? 1 : 0)); }
  bool number_integer(json::number_integer_t v) { return add(Number::int64(v)); }
  bool number_unsigned(json::number_unsigned_t v) {
    if (v <= json::number_unsigned_t(INT64_MAX)) return add(Number::int64(std::int64_t(v)));
    return add(Number::float64(double(v)));
  }
  bool number_float(json::number_float_t v, const json::string_t&) {
    return add(Number::float64(v));
  }
  bool string(json::string_t& s) { return add(Value(std::move(s))); }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Record{}); }
  bool key(json::string_t& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(List{}); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  std::optional<Value> result() { return std::move(root_); }

 private:
  bool open(Value container) {
    if (stack_.empty() && root_) return false;
    if (stack_.size() >= std::size_t(kMaxJSONDepth)) return false;
    stack_.push_back(Frame{std::move(container), {}, {}});
    return true;
  }

  bool close() {
    Value done = std::move(stack_.back().container);
    stack_.pop_back();
    if (stack_.empty()) {
      root_ = std::move(done);
      return true;
    }
    return add(std::move(done));
  }

  bool add(Value v) {
    // A lone scalar is no document here.
    if (stack_.empty()) return false;
    Frame& f = stack_.back();
    if (List* l = f.container.list()) {
      l->push_back(std::move(v));
      return true;
    }
    Record& r = *f.container.record();
    auto& entries = r.entries();
    if (entries.size() < kIndexFrom) {
      for (auto& [k, existing] : entries) {
        if (k.text == f.key) {
          existing = std::move(v);
          return true;
        }
      }
      r.append(RecordKey::label(std::move(f.key)), std::move(v));
      if (entries.size() == kIndexFrom)
        for (std::size_t i = 0; i < entries.size(); ++i) f.index.emplace(entries[i].first.text, i);
      return true;
    }
    auto [it, fresh] = f.index.emplace(f.key, entries.size());
    if (!fresh) {
      entries[it->second].second = std::move(v);
      return true;
    }
    r.append(RecordKey::label(std::move(f.key)), std::move(v));
    return true;
  }

  std::vector<Frame> stack_;
  std::optional<Value> root_;
};

}  // namespace

std::optional<Value> parseJSON(std::string_view document) {
  Builder builder;
  bool ok = nlohmann::json::sax_parse(document.begin(), document.end(), &builder,
                                      nlohmann::json::input_format_t::json, true, false);
  if (!ok) return std::nullopt;
  return builder.result();
}

}  // namespace lumetto::text
