#include "media/asset_sandbox.h"

#include "base/debug_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/os_error.h"
#include "base/os_path.h"
#include "base/source_text.h"
#include "base/utf8_text.h"
#include "model/white_space.h"

namespace orvane::media {
namespace {

using model::RenderError;

// The components of a path: "/" for an absolute path, then each name; empty
// names (repeated or trailing separators) and "." do not count.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  if (path.starts_with('/')) parts.push_back("/");
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view name = path.substr(at, end - at);
    if (!name.empty() && name != ".") parts.push_back(name);
    at = end + 1;
  }
  return parts;
}

bool lies_under(const std::vector<std::string_view>& path, std::string_view root) {
  const auto root_parts = components(root);
  if (root_parts.empty() || root_parts.front() != "/") return false;  // relative root
  if (root_parts.size() > path.size()) return false;
  for (std::size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != path[i]) return false;
  }
  return true;
}

std::string root_list_text(const std::vector<std::string>& roots) {
  std::string out = "[";
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (i > 0) out += ", ";
    out += base::debug_quoted(base::lossy_text(roots[i]));
  }
  out += ']';
  return out;
}

std::expected<std::string, int> canonical_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(errno);
  return std::string(resolved.get());
}

}  // namespace

std::expected<std::string, RenderError> resolve_asset_path(const AssetRoots& roots,
                                                           std::string_view source) {
  const std::string_view trimmed = model::trim_white_space(source);
  if (trimmed.empty()) {
    return std::unexpected(RenderError::media_asset(std::string(source), "source path is empty"));
  }
  std::string_view path = trimmed;
  if (trimmed.starts_with("file://")) {
    path.remove_prefix(7);
  } else if (trimmed.find("://") != std::string_view::npos || trimmed.starts_with("data:")) {
    return std::unexpected(RenderError::media_asset(
        base::source_in_message(source), "only local paths and file:// URIs are supported"));
  }
  if (base::has_nul_byte(path)) {
    return std::unexpected(RenderError::media_asset(
        std::string(source), std::string(base::kNulInPathText)));
  }
  auto canonical = canonical_path(std::string(path));
  if (!canonical) {
    return std::unexpected(
        RenderError::media_asset(std::string(source), base::os_error_text(canonical.error())));
  }
  if (!roots) return std::move(*canonical);

  const auto parts = components(*canonical);
  for (const std::string& root : *roots) {
    if (lies_under(parts, root)) return std::move(*canonical);
  }
  return std::unexpected(RenderError::security_violation(
      std::string(source), "path '" + base::lossy_text(*canonical) +
                               "' is outside allowed sandbox roots: " + root_list_text(*roots)));
}

RenderError as_image_asset_error(RenderError error) {
  if (error.kind == RenderError::Kind::MediaAsset) error.kind = RenderError::Kind::ImageAsset;
  return error;
}

}  // namespace orvane::media
