// Pictures for the tray: the item's image as the pixmaps a tray host reads, the title
// drawn as a picture for hosts that show only icons, and PNG data for menu icons.
#pragma once

#include <glib.h>

#include <memory>
#include <string>

#include "platform/images.h"

namespace lumetto::platform::linux_desktop {

// Light text with a dark outline, so it reads on light and dark panels; `height` pixels.
std::shared_ptr<const Bitmap> drawTitle(const std::string& title, int height);

// The pixmaps of an icon, type a(iiay): ARGB32 in network byte order. The bitmap as it is
// and, when they differ, at the image's display size. Empty for no image.
GVariant* iconPixmaps(const Image* image);

// PNG bytes of the image at its display size; empty when it cannot be encoded.
std::string pngData(const Image& image);

}  // namespace lumetto::platform::linux_desktop
