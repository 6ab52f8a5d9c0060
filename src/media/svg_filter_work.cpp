#include "media/svg_filter_work.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

namespace orvane::media {
namespace {

// Units every filter costs an element that carries it beside its steps: the
// surface the element is drawn on first, and the result drawn back.
constexpr double kFilterBaseWork = 8.0;

// Elements whose contents are drawn only where something refers to them.
bool defines(std::string_view name) {
  static constexpr std::string_view kDefinitions[] = {"defs",   "mask",   "clipPath", "symbol",
                                                      "pattern", "marker", "filter"};
  return std::ranges::find(kDefinitions, name) != std::end(kDefinitions);
}

// The id of a local reference "url(#id)" (blanks and quotes allowed), or empty.
std::string url_id(std::string_view value) {
  const auto trim = [](std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
    return text;
  };
  value = trim(value);
  if (!value.starts_with("url(") || !value.ends_with(')')) return {};
  value = trim(value.substr(4, value.size() - 5));
  return value.starts_with('#') ? std::string(value.substr(1)) : std::string();
}

SvgFilterWork largest_of(const SvgFilterWork& a, const SvgFilterWork& b) {
  return {std::max(a.constant, b.constant), std::max(a.linear, b.linear), std::max(a.quadratic, b.quadratic),
          std::max(a.morphologies, b.morphologies), a.known && b.known};
}

}  // namespace

SvgFilterWork& SvgFilterWork::operator+=(const SvgFilterWork& other) {
  constant += other.constant;
  on_whole_rendering = on_whole_rendering || other.on_whole_rendering;
  linear += other.linear;
  quadratic += other.quadratic;
  morphologies += other.morphologies;
  known = known && other.known;
  return *this;
}

double svg_work_count(const SvgFilterWork& work, double scale, std::uint64_t surface_pixels,
                      std::uint64_t whole_pixels) {
  if (!work.known) return std::numeric_limits<double>::infinity();
  const double filters =
      work.constant + std::min(work.linear * scale + work.quadratic * scale * scale, work.morphologies * kSvgMorphologyCells);
  const double filter_pixels = static_cast<double>(work.on_whole_rendering ? whole_pixels : surface_pixels);
  return kSvgTargetWork * static_cast<double>(surface_pixels) + filters * filter_pixels;
}

void SvgWorkTally::open(const SvgElementFacts& element) {
  const std::size_t index = elements_.size();
  Element& added = elements_.emplace_back();
  added.id = element.id;
  if (element.reference.starts_with('#')) added.reference = element.reference.substr(1);
  added.mask = url_id(element.mask);
  added.filter = url_id(element.filter);
  added.is_filter = element.name == "filter";
  added.any_filter = element.any_filter;
  added.drawn = !defines(element.name);
  if (!open_.empty()) elements_[open_.back()].children.push_back(index);
  if (added.is_filter && !element.empty) filter_ = index;
  if (!element.empty) open_.push_back(index);
}

void SvgWorkTally::close() {
  if (open_.empty()) return;
  if (filter_ == open_.back()) filter_.reset();
  open_.pop_back();
}

void SvgWorkTally::primitive(const SvgPrimitiveWork& step) {
  if (!filter_) return;
  SvgFilterWork& steps = elements_[*filter_].steps;
  steps.constant += step.weight;
  // (2 rx s + 1)(2 ry s + 1) pixels read for each written: the 1 is in the weight.
  steps.linear += 2.0 * (step.radius_x + step.radius_y);
  steps.quadratic += 4.0 * step.radius_x * step.radius_y;
  steps.morphologies += step.morphology ? 1.0 : 0.0;
}

SvgFilterWork SvgWorkTally::finish(double user_to_pixels) const {
  if (elements_.empty()) return {};
  std::unordered_map<std::string_view, std::size_t> by_id;  // the first element of each id
  for (std::size_t i = 0; i < elements_.size(); ++i) {
    if (!elements_[i].id.empty()) by_id.try_emplace(elements_[i].id, i);
  }
  const auto found = [&](const std::string& id) -> std::optional<std::size_t> {
    if (id.empty()) return std::nullopt;
    const auto at = by_id.find(id);
    return at == by_id.end() ? std::nullopt : std::optional(at->second);
  };
  // A filter's work a pixel of the rendering at scale 1, and the largest.
  const auto filter_work = [&](const Element& filter) {
    return SvgFilterWork{kFilterBaseWork + filter.steps.constant, filter.steps.linear * user_to_pixels,
                         filter.steps.quadratic * user_to_pixels * user_to_pixels, filter.steps.morphologies, true};
  };
  SvgFilterWork largest{};
  for (const Element& element : elements_) {
    if (element.is_filter) largest = largest_of(largest, filter_work(element));
  }
  const auto own = [&](const Element& element) -> SvgFilterWork {
    if (element.is_filter) return {};
    if (any_filtered_ || element.any_filter) return largest;
    const auto filter = found(element.filter);
    return filter && elements_[*filter].is_filter ? filter_work(elements_[*filter]) : SvgFilterWork{};
  };
  // What drawing an element costs depends on its children and on what it draws
  // again: the k-th of those, children first (definitions are drawn only where
  // referred to), then the element a `use` draws, then the mask's contents.
  // Nothing for a definition or a reference to no element.
  const auto dependency = [&](const Element& element, std::size_t k) -> std::optional<std::size_t> {
    if (k < element.children.size()) {
      const std::size_t child = element.children[k];
      return elements_[child].drawn ? std::optional(child) : std::nullopt;
    }
    if (k == element.children.size()) return found(element.reference);
    if (k == element.children.size() + 1) return found(element.mask);
    return std::nullopt;
  };
  // Depth first without recursion (documents nest deeply); a reference back
  // into an element being summed loops.
  enum class State : std::uint8_t { kNew, kOpen, kDone };
  std::vector<State> state(elements_.size(), State::kNew);
  std::vector<SvgFilterWork> value(elements_.size());
  struct Frame {
    std::size_t index;
    std::size_t next = 0;
  };
  std::vector<Frame> stack{{0}};
  state[0] = State::kOpen;
  value[0] = own(elements_[0]);
  while (!stack.empty()) {
    Frame& top = stack.back();
    const Element& element = elements_[top.index];
    const std::size_t k = top.next++;
    if (k >= element.children.size() + 2) {
      state[top.index] = State::kDone;
      const std::size_t done = top.index;
      stack.pop_back();
      if (!stack.empty()) value[stack.back().index] += value[done];
      continue;
    }
    const auto next = dependency(element, k);
    if (!next) continue;  // a definition, or no such reference
    const std::size_t to = *next;
    if (state[to] == State::kOpen) return SvgFilterWork{0.0, 0.0, 0.0, 0.0, false};
    if (state[to] == State::kDone) {
      value[top.index] += value[to];
      continue;
    }
    state[to] = State::kOpen;
    value[to] = own(elements_[to]);
    stack.push_back({to});
  }
  return value[0];
}

}  // namespace orvane::media
