#include "media/svg_filter_reach.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii_text.h"
#include "media/svg_markup.h"

namespace orvane::media {
namespace {

using std::string_view;

// Pixels every reach gets on top, for the rounding of the library's own steps
// (a blur's boxes, a region's pixel edges).
constexpr double kSlackPixels = 2.0;

bool contains_folded(string_view text, string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(),
                     [](char a, char b) { return base::ascii_lower(a) == b; }) != text.end();
}

// The numbers of an attribute, separated by blanks or commas; nothing when
// something else is there.
std::optional<std::vector<double>> numbers(string_view text) {
  std::vector<double> out;
  std::size_t at = 0;
  for (;;) {
    while (at < text.size() && (is_markup_space(text[at]) || text[at] == ',')) ++at;
    if (at == text.size()) return out;
    if (text[at] == '+') ++at;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (error != std::errc{} || !std::isfinite(value)) return std::nullopt;
    out.push_back(value);
    at = static_cast<std::size_t>(end - text.data());
  }
}

// The largest stretch of the 2 x 2 part (a b c d) of a transform.
double largest_stretch(double a, double b, double c, double d) {
  const double sum = a * a + b * b + c * c + d * d;
  const double det = a * d - b * c;
  return std::sqrt((sum + std::sqrt(std::max(sum * sum - 4.0 * det * det, 0.0))) / 2.0);
}

// The largest stretch of a transform list, bounded by the product of its items';
// nothing when it cannot be read.
std::optional<double> transform_stretch(string_view text) {
  double stretch = 1.0;
  std::size_t at = 0;
  for (;;) {
    while (at < text.size() && (is_markup_space(text[at]) || text[at] == ',')) ++at;
    if (at == text.size()) return stretch;
    const std::size_t open = text.find('(', at);
    const std::size_t close = text.find(')', at);
    if (open == string_view::npos || close == string_view::npos || close < open) return std::nullopt;
    string_view name = text.substr(at, open - at);
    while (!name.empty() && is_markup_space(name.back())) name.remove_suffix(1);
    const auto args = numbers(text.substr(open + 1, close - open - 1));
    if (!args || args->empty()) return std::nullopt;
    const std::vector<double>& v = *args;
    const double pi = 3.14159265358979323846;
    if (name == "matrix" && v.size() == 6) {
      stretch *= largest_stretch(v[0], v[1], v[2], v[3]);
    } else if (name == "scale" && v.size() <= 2) {
      stretch *= std::max(std::abs(v[0]), std::abs(v.size() == 2 ? v[1] : v[0]));
    } else if ((name == "skewX" || name == "skewY") && v.size() == 1) {
      stretch *= largest_stretch(1.0, 0.0, std::tan(v[0] * pi / 180.0), 1.0);
    } else if (!((name == "translate" && v.size() <= 2) || (name == "rotate" && (v.size() == 1 || v.size() == 3)))) {
      return std::nullopt;
    }
    if (!std::isfinite(stretch)) return std::nullopt;
    at = close + 1;
  }
}

using Tag = MarkupTag;

// The reach of one filter primitive in user units and in pixels, or nothing when
// it cannot be bounded.
struct Reach {
  double user = 0.0;
  double pixels = 0.0;
};

std::optional<double> number_or(const Tag& tag, string_view name, double otherwise, std::size_t max_count = 1,
                                bool largest = true) {
  const auto value = attribute(tag, name);
  if (!value) return otherwise;
  const auto got = numbers(*value);
  if (!got || got->empty() || got->size() > max_count) return std::nullopt;
  double result = 0.0;
  for (const double v : *got) result = largest ? std::max(result, std::abs(v)) : result + std::abs(v);
  return result;
}

std::optional<Reach> primitive_reach(string_view name, const Tag& tag) {
  if (attribute(tag, "kernelUnitLength")) return std::nullopt;
  if (name == "feGaussianBlur") {
    const auto sigma = number_or(tag, "stdDeviation", 0.0, 2);
    if (!sigma) return std::nullopt;
    return Reach{3.0 * *sigma, 1.0};
  }
  if (name == "feDropShadow") {
    const auto sigma = number_or(tag, "stdDeviation", 2.0, 2);
    const auto dx = number_or(tag, "dx", 2.0);
    const auto dy = number_or(tag, "dy", 2.0);
    if (!sigma || !dx || !dy) return std::nullopt;
    return Reach{3.0 * *sigma + *dx + *dy, 1.0};
  }
  if (name == "feOffset") {
    const auto dx = number_or(tag, "dx", 0.0);
    const auto dy = number_or(tag, "dy", 0.0);
    if (!dx || !dy) return std::nullopt;
    return Reach{*dx + *dy, 1.0};
  }
  if (name == "feMorphology") {
    const auto radius = number_or(tag, "radius", 0.0, 2);
    if (!radius) return std::nullopt;
    return Reach{*radius, 1.0};
  }
  if (name == "feDisplacementMap") {
    const auto scale = number_or(tag, "scale", 0.0);
    if (!scale) return std::nullopt;
    return Reach{*scale, 1.0};
  }
  if (name == "feConvolveMatrix") {
    // A kernel of order x order device pixels (no kernelUnitLength, refused above).
    const auto order = number_or(tag, "order", 3.0, 2);
    if (!order || *order > 1e6) return std::nullopt;
    return Reach{0.0, std::ceil(*order)};
  }
  if (name == "feDiffuseLighting" || name == "feSpecularLighting") return Reach{0.0, 1.0};
  // Pixel by pixel, or drawn from coordinates alone.
  static constexpr string_view kLocal[] = {
      "feBlend",   "feColorMatrix", "feComponentTransfer", "feFuncR",      "feFuncG",      "feFuncB",
      "feFuncA",   "feComposite",   "feFlood",             "feMerge",      "feMergeNode",  "feTurbulence",
      "feImage",   "feDistantLight", "fePointLight",       "feSpotLight",  "desc",         "title",
      "metadata"};
  if (std::ranges::find(kLocal, name) != std::end(kLocal)) return Reach{};
  return std::nullopt;
}

constexpr SvgFilterReach kUnbounded{0.0, 0.0, false};

// What one filter step costs a surface pixel (svg_filter_work.h), in units
// measured per step by bench/svg; each at least 4 (the surface it writes). Only
// for the steps primitive_reach() knows.
SvgPrimitiveWork primitive_work(string_view name, const Tag& tag) {
  if (name == "feGaussianBlur") return {20.0};
  if (name == "feDropShadow") return {36.0};  // a blur, an offset, a flood, a composite and a merge
  if (name == "feMorphology") {
    const auto radii = attribute(tag, "radius") ? numbers(*attribute(tag, "radius")) : std::vector<double>{0.0};
    if (!radii || radii->empty()) return {9.0, 0.0, 0.0, true};
    return {9.0, std::abs(radii->front()), std::abs(radii->back()), true};
  }
  if (name == "feConvolveMatrix") {
    const auto order = attribute(tag, "order") ? numbers(*attribute(tag, "order")) : std::vector<double>{3.0};
    if (!order || order->empty()) return {21.0};
    return {12.0 + std::ceil(std::abs(order->front())) * std::ceil(std::abs(order->back()))};
  }
  if (name == "feTurbulence") {
    const auto octaves = attribute(tag, "numOctaves") ? numbers(*attribute(tag, "numOctaves")) : std::vector<double>{1.0};
    return {20.0 + 8.0 * (octaves && !octaves->empty() ? std::max(octaves->front(), 0.0) : 1.0)};
  }
  if (name == "feDiffuseLighting" || name == "feSpecularLighting") return {16.0};
  if (name == "feDisplacementMap") return {128.0};
  // Steps that combine two surfaces, or compute each pixel's channels.
  if (name == "feMerge" || name == "feComposite" || name == "feBlend") return {16.0};
  if (name == "feComponentTransfer") return {12.0};
  if (name == "feColorMatrix") return {8.0};
  static constexpr string_view kSurfaces[] = {"feFlood", "feOffset", "feTile", "feImage"};
  if (std::ranges::find(kSurfaces, name) != std::end(kSurfaces)) return {4.0};
  return {};  // a part of a step: a merge node, a transfer function, a light
}

// What the work tally needs of an element.
SvgElementFacts element_facts(string_view name, const Tag& tag) {
  const auto style = attribute(tag, "style");
  return {name,
          attribute(tag, "id").value_or(""),
          name == "use" ? attribute(tag, "href").value_or("") : "",
          attribute(tag, "mask").value_or(""),
          attribute(tag, "filter").value_or(""),
          style && contains_folded(*style, "filter"),
          tag.empty};
}

// The reach, and the work of the filters in `tally`, with the factor that makes
// their user units document pixels in `user_to_pixels`.
SvgFilterReach read_reach(std::span<const std::uint8_t> bytes, double width, double height, SvgWorkTally& tally,
                          double& user_to_pixels) {
  const string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  MarkupReader reader(text);
  auto prolog = read_prolog(reader);
  if (!prolog || prolog->internal_subset || prolog->style_sheet) return kUnbounded;
  // CSS filter functions draw as filters without a filter element.
  if (contains_folded(text, "blur(") || contains_folded(text, "shadow(")) return kUnbounded;
  if (!contains_folded(text, "filter")) return {};

  double root_scale = 1.0;
  double stretch = 1.0;               // the product of every transform's stretch, each at least 1
  bool scales_by_layout = false;      // an element that scales its contents by the layout
  std::size_t elements = 0;
  std::size_t filtered = 0;           // elements that may carry a filter
  bool css_filters = false;           // a style sheet that may give any element a filter
  Reach largest{};                    // the largest filter's
  std::optional<Reach> filter;        // the filter being read
  std::size_t filter_depth = 0;
  std::size_t depth = 0;
  bool in_style = false;
  const auto css = [&](string_view style) {
    if (contains_folded(style, "transform") || style.find('&') != string_view::npos ||
        style.find('\\') != string_view::npos) {
      return false;
    }
    return true;
  };

  for (std::optional<MarkupPiece> piece = std::move(prolog->root); piece; piece = reader.next()) {
    if (is_style_sheet(*piece)) return kUnbounded;
    if (piece->kind == MarkupKind::Comment || piece->kind == MarkupKind::Instruction) continue;
    if (piece->kind == MarkupKind::Declaration) return kUnbounded;  // not where the library reads one
    if (piece->kind == MarkupKind::Text || piece->kind == MarkupKind::CData) {
      if (in_style) {
        if (!css(piece->content)) return kUnbounded;
        css_filters = css_filters || contains_folded(piece->content, "filter");
      }
      continue;
    }
    if (piece->kind == MarkupKind::EndTag) {
      if (depth > 0) --depth;
      tally.close();
      if (filter && depth < filter_depth) {
        largest.user = std::max(largest.user, filter->user);
        largest.pixels = std::max(largest.pixels, filter->pixels);
        filter.reset();
      }
      in_style = false;
      continue;
    }
    const Tag* tag = &piece->tag;
    const string_view name = local_name(tag->name);
    ++elements;
    tally.open(element_facts(name, *tag));
    if (elements == 1 && name == "svg") {
      if (const auto box = attribute(*tag, "viewBox")) {
        const auto v = numbers(*box);
        if (!v || v->size() != 4) return kUnbounded;
        if ((*v)[2] > 0 && (*v)[3] > 0) root_scale = std::max(width / (*v)[2], height / (*v)[3]);
      }
    } else if (name == "svg" || name == "symbol" || name == "marker" || name == "pattern") {
      scales_by_layout = true;
    }
    if (name == "include") return kUnbounded;
    if ((name == "image" || name == "feImage")) {
      const auto href = attribute(*tag, "href");
      if (href && contains_folded(*href, "svg")) return kUnbounded;
    }
    for (const MarkupAttribute& a : tag->attributes) {
      const string_view attribute_name = local_name(a.name);
      if (attribute_name == "transform" || attribute_name == "patternTransform") {
        const auto got = transform_stretch(a.value);
        if (!got) return kUnbounded;
        stretch *= std::max(*got, 1.0);
      } else if (attribute_name == "style") {
        if (!css(a.value)) return kUnbounded;
      } else if ((attribute_name == "maskContentUnits" || attribute_name == "clipPathUnits") &&
                 a.value.find("objectBoundingBox") != string_view::npos) {
        scales_by_layout = true;
      }
    }
    const auto filter_attribute = attribute(*tag, "filter");
    const auto style = attribute(*tag, "style");
    if ((filter_attribute && *filter_attribute != "none") || (style && contains_folded(*style, "filter"))) {
      ++filtered;
    }
    if (name == "filter") {
      const auto units = attribute(*tag, "primitiveUnits");
      if (units && units->find("objectBoundingBox") != string_view::npos) return kUnbounded;
      filter = Reach{};
      filter_depth = depth + 1;
    } else if (filter) {
      const auto reach = primitive_reach(name, *tag);
      if (!reach) return kUnbounded;
      filter->user += reach->user;
      filter->pixels += reach->pixels;
      tally.primitive(primitive_work(name, *tag));
    }
    if (!tag->empty) {
      ++depth;
      if (name == "style") in_style = true;
    } else if (filter && depth < filter_depth) {
      filter.reset();  // an empty filter element
    }
  }
  if (reader.failed()) return kUnbounded;  // not read as the library reads it
  if (filter) {
    largest.user = std::max(largest.user, filter->user);
    largest.pixels = std::max(largest.pixels, filter->pixels);
  }
  if (css_filters) {
    filtered = elements;
    tally.any_element_filtered();
  }
  user_to_pixels = root_scale * stretch;
  if (filtered == 0 || (largest.user == 0.0 && largest.pixels == 0.0)) return {0.0, kSlackPixels, true};
  if (scales_by_layout) return kUnbounded;
  const double count = static_cast<double>(filtered);
  const double document_pixels = count * largest.user * root_scale * stretch;
  if (!std::isfinite(document_pixels) || document_pixels > 1e15) return kUnbounded;
  return {document_pixels, count * largest.pixels + kSlackPixels, true};
}

}  // namespace

SvgFilterReach svg_filter_reach(std::span<const std::uint8_t> bytes, double width, double height,
                                SvgFilterWork* work) {
  SvgWorkTally tally;
  double user_to_pixels = 1.0;
  const SvgFilterReach reach = read_reach(bytes, width, height, tally, user_to_pixels);
  if (work) *work = reach.bounded ? tally.finish(user_to_pixels) : SvgFilterWork{0.0, 0.0, 0.0, 0.0, false};
  return reach;
}

namespace {

// A number as an attribute value that reads back to the same double.
std::string number_text(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

std::optional<std::string> svg_in_window(std::span<const std::uint8_t> bytes, double width, double height,
                                         double scale_x, double scale_y, std::uint64_t x, std::uint64_t y,
                                         std::uint64_t w, std::uint64_t h) {
  const string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The document's own viewport must hold something, and what the root's
  // markup says must be all there is to it.
  if (!(width > 0.0 && height > 0.0 && std::isfinite(width) && std::isfinite(height))) return std::nullopt;
  MarkupReader reader(text);
  const auto prolog = read_prolog(reader);
  if (!prolog || prolog->internal_subset || prolog->style_sheet) return std::nullopt;
  const MarkupTag* root = &prolog->root.tag;
  if (local_name(root->name) != "svg") return std::nullopt;
  const double view_width = double(w) / scale_x, view_height = double(h) / scale_y;
  if (!(view_width > 0.0 && view_height > 0.0 && std::isfinite(view_width) && std::isfinite(view_height))) {
    return std::nullopt;
  }
  // The document is placed by the transform the whole rendering is drawn with
  // (its scale, then the window's corner moved to the origin), not by a
  // viewBox: x / scale, scaled back, is not always x again, and the library
  // rounds a filter's region outward, so an edge that falls on a pixel's edge
  // would take in one more pixel than in the whole rendering.
  std::string out(text.substr(0, prolog->root.begin));
  out += "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(w) + "' height='" + std::to_string(h) +
         "'><g transform='matrix(" + number_text(scale_x) + " 0 0 " + number_text(scale_y) + " -" +
         std::to_string(x) + " -" + std::to_string(y) + ")'>";
  out += "<" + std::string(root->name);
  for (const MarkupAttribute& a : root->attributes) {
    if (a.name == "width" || a.name == "height" || a.name == "x" || a.name == "y") continue;
    out += " " + std::string(a.name) + "=" + a.quote + std::string(a.value) + a.quote;
  }
  out += " x='0' y='0' width='" + number_text(width) + "' height='" + number_text(height) + "'";
  out += root->empty ? "/>" : ">";
  out += text.substr(prolog->root.end);
  out += "</g></svg>";
  return out;
}

}  // namespace orvane::media
