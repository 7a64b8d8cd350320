// Query splitting.
#include "text/query_components.h"

#include <string>
#include <unordered_map>

#include "text/url_percent.h"

namespace lumetto::text {

host::Record queryComponents(std::string_view query) {
  host::Record record;
  // Names are looked up by hash: a query from another process may hold many pairs.
  std::unordered_map<std::string, std::size_t> indexOf;
  std::size_t start = 0;
  // After the last pair start is size + 1, which ends the loop. An empty query runs once, on an
  // empty pair that is skipped.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view pair = query.substr(start, end - start);
    start = end + 1;
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = decodeQueryText(pair.substr(0, eq));
    host::Value value(decodeQueryText(pair.substr(eq + 1)));
    // record.size() is the position a new name is about to take; a known name keeps its first one.
    // "a=1&b=2&a=3" gives a the index 0 with "1" and "3", and b the index 1 with "2".
    auto [it, isNew] = indexOf.try_emplace(name, record.size());
    if (isNew) {
      record.append(host::RecordKey::label(std::move(name)), host::Value(host::List{}));
    }
    record.entries()[it->second].second.list()->push_back(std::move(value));
  }
  return record;
}

}  // namespace lumetto::text
