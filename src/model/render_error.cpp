#include "model/render_error.h"

#include <utility>

#include "base/os_error.h"
#include "base/debug_text.h"

namespace orvane::model {

RenderError RenderError::io_os(int errno_value) {
  // Keep the bare description; message() adds the "(os error N)" suffix.
  std::string text = base::os_error_text(errno_value);
  const std::string suffix = " (os error " + std::to_string(errno_value) + ")";
  if (text.ends_with(suffix)) text.resize(text.size() - suffix.size());
  RenderError error{Kind::Io, 0, {}, std::move(text)};
  error.os_error = errno_value;
  return error;
}

namespace {

std::string io_text(const RenderError& error) {
  return error.os_error != 0 ? base::os_error_text(error.os_error) : error.reason;
}

}  // namespace

std::string message(const RenderError& error) {
  using Kind = RenderError::Kind;
  switch (error.kind) {
    case Kind::Init: return "Backend initialization failed: " + error.reason;
    case Kind::Frame:
      return "Failed to render frame " + std::to_string(error.frame) + ": " + error.reason;
    case Kind::ImageEncode: return "Image encode error: " + error.reason;
    case Kind::ImageAsset: return "Image asset error for " + error.path + ": " + error.reason;
    case Kind::MediaAsset: return "Media asset error for " + error.path + ": " + error.reason;
    case Kind::SecurityViolation:
      return "Security violation for " + error.path + ": " + error.reason;
    case Kind::FontAsset: return "Font asset error for " + error.path + ": " + error.reason;
    case Kind::Scene: return "Scene compositing error: " + error.reason;
    case Kind::Cancelled: return "Render cancelled";
    case Kind::Timeout: return "Render timed out";
    case Kind::Io: return "IO error: " + io_text(error);
  }
  std::unreachable();
}

std::string debug_form(const RenderError& error) {
  using Kind = RenderError::Kind;
  const auto with_path = [&](const char* name) {
    return std::string(name) + " { path: " + base::debug_quoted(error.path) +
           ", reason: " + base::debug_quoted(error.reason) + " }";
  };
  switch (error.kind) {
    case Kind::Init: return "Init(" + base::debug_quoted(error.reason) + ")";
    case Kind::Frame:
      return "Frame { frame: " + std::to_string(error.frame) +
             ", reason: " + base::debug_quoted(error.reason) + " }";
    case Kind::ImageEncode: return "ImageEncode(" + base::debug_quoted(error.reason) + ")";
    case Kind::ImageAsset: return with_path("ImageAsset");
    case Kind::MediaAsset: return with_path("MediaAsset");
    case Kind::SecurityViolation: return with_path("SecurityViolation");
    case Kind::FontAsset: return with_path("FontAsset");
    case Kind::Scene: return "Scene(" + base::debug_quoted(error.reason) + ")";
    case Kind::Cancelled: return "Cancelled";
    case Kind::Timeout: return "Timeout";
    case Kind::Io:
      if (error.os_error != 0) {
        return "Io(Os { code: " + std::to_string(error.os_error) +
               ", message: " + base::debug_quoted(error.reason) + " })";
      }
      return "Io(Custom { message: " + base::debug_quoted(error.reason) + " })";
  }
  std::unreachable();
}

std::optional<std::string> source_message(const RenderError& error) {
  if (error.kind != RenderError::Kind::Io) return std::nullopt;
  return io_text(error);
}

}  // namespace orvane::model
