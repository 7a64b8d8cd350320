// The user's login items: applets started when the user logs in.
#pragma once

#include <string>

namespace lumetto::platform {

class LoginItems {
 public:
  virtual ~LoginItems() = default;
  // A list that cannot be read answers no.
  virtual bool contains(const std::string& bundlePath) = 0;
  // Both answer false when the list could not be changed.
  virtual bool add(const std::string& bundlePath, const std::string& displayName) = 0;
  virtual bool remove(const std::string& bundlePath) = 0;
};

}  // namespace lumetto::platform
