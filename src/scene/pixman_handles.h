// Owning handles for pixman images, the compositor of every drawing operation.
#pragma once

#include <pixman.h>

#include <memory>

namespace orvane::scene {

struct PixmanImageFree {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};

using PixmanImagePtr = std::unique_ptr<pixman_image_t, PixmanImageFree>;

}  // namespace orvane::scene
