// Any text given to the URL record: refused or taken apart, and every text in the record
// is valid UTF-8 with the subject kept as it came.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "text/encoding.h"
#include "text/url_component.h"

using namespace lumetto;

static void checkTexts(const host::Value& v) {
  if (const std::string* t = v.text()) {
    if (!text::decodeBytes(*t, text::TextEncoding::UTF8)) std::abort();
  } else if (const host::List* l = v.list()) {
    for (const auto& item : *l) checkTexts(item);
  } else if (const host::Record* r = v.record()) {
    for (const auto& [key, value] : r->entries()) {
      if (!text::decodeBytes(key.text, text::TextEncoding::UTF8)) std::abort();
      checkTexts(value);
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string subject(reinterpret_cast<const char*>(data), size);
  auto record = text::parseURL(subject);
  if (!record) return 0;
  const host::Value* whole = record->find("URL");
  if (!whole || *whole != host::Value(subject)) std::abort();
  checkTexts(host::Value(*record));
  return 0;
}
