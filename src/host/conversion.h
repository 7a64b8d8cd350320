// Reading descriptors into script values and forming descriptors from them. Every
// failure is silent: the result is nothing (or an empty record where the rules say so).
#pragma once

#include <optional>
#include <string>

#include "host/descriptor.h"
#include "host/value.h"

namespace lumetto::host {

std::optional<Value> valueFromDescriptor(const Descriptor& d);
std::optional<List> listFromDescriptor(const Descriptor& d);
std::optional<Record> recordFromDescriptor(const Descriptor& d);
std::optional<std::string> textFromDescriptor(const Descriptor& d);

std::optional<Descriptor> descriptorFromValue(const Value& v);
// The same for a value the caller gives up: its texts are moved, not copied.
std::optional<Descriptor> descriptorFromValue(Value&& v);
// A record formed where it is, without first copying it into a value.
std::optional<Descriptor> descriptorFromValue(const Record& r);

}  // namespace lumetto::host
