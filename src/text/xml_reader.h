// Reading an XML document into a record: attributes under "@name", children under their
// names (a list once a name repeats), text as the value itself or under "text".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/value.h"

namespace lumetto::text {

// Trims each line and joins the lines: with a space inside a tag (so an attribute on the
// next line stays apart), with nothing in text.
std::string flattenXML(std::string_view document);

// Flattens, then reads with the network, DTD loading and entity substitution off. An empty
// element (no attributes, children or text) is left out of its parent; its earlier siblings
// of the same name stay. Nothing when the document is not well-formed.
std::optional<host::Value> parseXML(std::string_view document);

}  // namespace lumetto::text
