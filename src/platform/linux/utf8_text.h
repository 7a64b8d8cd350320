// Text that other processes, files and the X server hand us is bytes; what goes on to the
// script or the bus is valid UTF-8, with what is not replaced.
#pragma once

#include <string>
#include <string_view>

namespace lumetto::platform::linux_desktop {

// The text itself when it is valid UTF-8, else with each invalid byte (a NUL too) replaced.
std::string validUtf8(std::string_view bytes);

}  // namespace lumetto::platform::linux_desktop
