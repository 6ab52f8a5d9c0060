// The one error of drawing and of everything drawing calls: the rasterizer,
// the media caches and asset sandbox, font loading, and the render pipeline's
// writers and the browser backend, which report their own failures with it.
// It is passed up unchanged until the render driver wraps it into the render's
// failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::model {

struct RenderError {
  // In tag order.
  enum class Kind : std::uint8_t {
    Init,               // "Backend initialization failed: {message}"
    Frame,              // "Failed to render frame {frame}: {reason}"
    ImageEncode,        // "Image encode error: {message}"
    ImageAsset,         // "Image asset error for {path}: {reason}"
    MediaAsset,         // "Media asset error for {path}: {reason}"
    SecurityViolation,  // "Security violation for {path}: {reason}"
    FontAsset,          // "Font asset error for {path}: {reason}"
    Scene,              // "Scene compositing error: {message}"
    Cancelled,          // "Render cancelled"
    Timeout,            // "Render timed out"
    Io,                 // "IO error: {I/O error}"
  };

  Kind kind = Kind::Init;
  std::uint32_t frame = 0;  // Frame
  std::string path{};       // ImageAsset, MediaAsset, SecurityViolation, FontAsset
  // The message of Init, ImageEncode and Scene; the reason of Frame and of the
  // path variants; for Io the I/O error's description (strerror text when it
  // comes from the operating system).
  std::string reason{};
  int os_error = 0;  // Io: the errno value, 0 for an I/O error without one

  static RenderError init(std::string message) { return {Kind::Init, 0, {}, std::move(message)}; }
  static RenderError frame_failed(std::uint32_t frame, std::string reason) {
    return {Kind::Frame, frame, {}, std::move(reason)};
  }
  static RenderError image_encode(std::string message) {
    return {Kind::ImageEncode, 0, {}, std::move(message)};
  }
  static RenderError image_asset(std::string path, std::string reason) {
    return {Kind::ImageAsset, 0, std::move(path), std::move(reason)};
  }
  static RenderError media_asset(std::string path, std::string reason) {
    return {Kind::MediaAsset, 0, std::move(path), std::move(reason)};
  }
  static RenderError security_violation(std::string path, std::string reason) {
    return {Kind::SecurityViolation, 0, std::move(path), std::move(reason)};
  }
  static RenderError font_asset(std::string path, std::string reason) {
    return {Kind::FontAsset, 0, std::move(path), std::move(reason)};
  }
  static RenderError scene(std::string message) { return {Kind::Scene, 0, {}, std::move(message)}; }
  static RenderError cancelled() { return {Kind::Cancelled}; }
  static RenderError timeout() { return {Kind::Timeout}; }
  // An I/O failure reported by the operating system through errno.
  static RenderError io_os(int errno_value);
  // An I/O failure without an OS error code ("unexpected end of stream").
  static RenderError io_other(std::string description) {
    return {Kind::Io, 0, {}, std::move(description)};
  }

  friend bool operator==(const RenderError&, const RenderError&) = default;
};

// The display message of the table above. An OS I/O error reads
// "IO error: No such file or directory (os error 2)".
[[nodiscard]] std::string message(const RenderError& error);

// The debug dump: the variant name; Init, ImageEncode, Scene as Name("text");
// Frame { frame: 12, reason: "..." }; the path variants { path: "...",
// reason: "..." }; Cancelled and Timeout bare; Io(Os { code: 2, message:
// "..." }) or Io(Custom { message: "..." }).
[[nodiscard]] std::string debug_form(const RenderError& error);

// The underlying cause: the I/O error's own message for Io, nothing for every
// other variant.
[[nodiscard]] std::optional<std::string> source_message(const RenderError& error);

}  // namespace orvane::model
