// The applet's standing among applications: its activation policy, and activating or
// deactivating it.
#pragma once

namespace lumetto::platform {

enum class ActivationPolicy { Regular, Accessory, Prohibited };

class ApplicationControl {
 public:
  virtual ~ApplicationControl() = default;
  virtual void setActivationPolicy(ActivationPolicy policy) = 0;
  virtual ActivationPolicy activationPolicy() const = 0;
  // Without `ignoringOtherApps` the applet comes to the front only when no other
  // application is active.
  virtual void activateIgnoringOtherApps(bool ignoringOtherApps) = 0;
  virtual void deactivate() = 0;
  virtual bool isActive() const = 0;
};

}  // namespace lumetto::platform
