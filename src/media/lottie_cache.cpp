#include "media/lottie_cache.h"

#include <rlottie.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json_record.h"
#include "base/number_text.h"
#include "base/strict_json.h"
#include "base/utf8_text.h"
#include "media/file_bytes.h"
#include "media/image_decoding.h"

namespace orvane::media {

using model::RenderError;

// One parsed animation, shared read-only by the frame workers. rlottie's
// Animation keeps render state, so each render borrows one from `idle` (or
// prepares a new one from the JSON) and gives it back afterwards.
struct LottieEntry {
  std::string json;
  std::string name;  // the canonical path's bytes as lowercase hexadecimal
  std::string path_text;
  float width = 0;
  float height = 0;
  float in_point = 0;
  float out_point = 0;
  float duration_frames = 1;
  float fps = 30;
  std::string unsupported;  // why rlottie must not render it, empty when it may

  mutable std::mutex idle_mutex;
  mutable std::vector<std::unique_ptr<rlottie::Animation>> idle;
};

namespace {

std::string hex_name(std::string_view bytes) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

// The animation object's fields that timing and scaling read, as the renderer
// reads them: `fr`, `ip` and `op` as 32-bit floats, `w` and `h` as unsigned
// 32-bit integers, all required. Other keys are the renderer's, but no key may
// come twice (the renderer would take one of them silently).
struct LottieHeader {
  float fr = 0;
  float ip = 0;
  float op = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
};

struct LottieReaders : base::JsonReaders<LottieReaders> {
  using JsonReaders::read;
  static constexpr bool kPositional = false;
  static constexpr base::RepeatedKeys kRepeatedKeys = base::RepeatedKeys::Any;

  // Any number, narrowed to the renderer's 32-bit float.
  static base::RecordStatus read(const base::JsonValue& value, float& out) {
    if (!value.is_number()) return std::unexpected(base::invalid_type(value, "f32"));
    out = static_cast<float>(*value.number());
    return {};
  }
};

template <auto Member>
constexpr auto field(std::string_view key) {
  return base::record_field<LottieReaders, Member>(key, base::FieldNeed::Required);
}

// Found beside the record by the shared reader.
constexpr auto kLottieHeader = base::record_shape<LottieHeader>(
    "Animation", field<&LottieHeader::fr>("fr"), field<&LottieHeader::ip>("ip"), field<&LottieHeader::op>("op"),
    field<&LottieHeader::w>("w"), field<&LottieHeader::h>("h"));
constexpr const auto& shape_of(const LottieHeader&) { return kLottieHeader; }

// The header into `entry`, with the duration and rate the timing uses, and
// why the renderer must not draw the animation, if it must not.
std::expected<void, std::string> read_header(const base::JsonValue& root, LottieEntry& entry) {
  LottieHeader header;
  if (auto ok = LottieReaders::read(root, header); !ok) return std::unexpected(base::with_position(ok.error()));
  entry.fps = header.fr;
  entry.in_point = header.ip;
  entry.out_point = header.op;
  entry.width = static_cast<float>(header.w);
  entry.height = static_cast<float>(header.h);
  if (entry.out_point < entry.in_point) {
    return std::unexpected("out point " + base::shortest(entry.out_point) + " is below in point " +
                           base::shortest(entry.in_point));
  }
  const float frames = entry.out_point - entry.in_point;
  entry.duration_frames = std::isnan(frames) ? 1.0f : std::max(frames, 1.0f);
  entry.fps = entry.fps > 0.0f ? entry.fps : 30.0f;

  // Image assets would make the renderer read files outside the sandbox (or
  // decode embedded data): refused, naming them.
  std::string images;
  if (const base::JsonValue* assets = root.find("assets")) {
    for (const base::JsonValue& asset : assets->elements()) {
      if (!asset.find("p") || asset.find("layers")) continue;
      const base::JsonValue* id = asset.find("id");
      if (!images.empty()) images += ", ";
      images += id && id->kind() == base::JsonKind::String ? id->string() : "(unnamed)";
    }
  }
  if (!images.empty()) entry.unsupported = "image assets are not supported: " + images;
  return {};
}

// --- Repeater copies ---

// A property's value as the renderer reads a number: the number itself, or
// the first element of an array of them; 0 for anything else.
double number_or_first(const base::JsonValue* value) {
  if (value == nullptr) return 0.0;
  if (value->is_number()) return *value->number();
  if (value->kind() == base::JsonKind::Array && !value->elements().empty() &&
      value->elements().front().is_number()) {
    return *value->elements().front().number();
  }
  return 0.0;
}

// The most copies a repeater's "c" asks for: its static value, or the
// largest start or end value of its keyframes; whole copies, never negative.
double max_copies(const base::JsonValue* copies) {
  if (copies == nullptr) return 0.0;
  const base::JsonValue* value = copies->find("k");
  double most = 0.0;
  if (value != nullptr && value->kind() == base::JsonKind::Array && !value->elements().empty() &&
      value->elements().front().kind() == base::JsonKind::Object) {
    for (const base::JsonValue& keyframe : value->elements()) {
      most = std::max({most, number_or_first(keyframe.find("s")), number_or_first(keyframe.find("e"))});
    }
  } else {
    most = number_or_first(value);
  }
  return std::isnan(most) ? 0.0 : std::max(std::floor(most), 0.0);
}

bool has_type(const base::JsonValue& item, std::string_view type) {
  const base::JsonValue* ty = item.find("ty");
  return ty != nullptr && ty->kind() == base::JsonKind::String && ty->string() == type;
}

// Counts over one animation object. Nesting is bounded by the JSON reader's
// depth limit, and each precomposition is counted once (a precomposition that
// shows itself, directly or not, adds nothing the second time round).
class BuildCount {
 public:
  explicit BuildCount(const base::JsonValue& animation) {
    if (const base::JsonValue* assets = animation.find("assets")) {
      for (const base::JsonValue& asset : assets->elements()) {
        const base::JsonValue* id = asset.find("id");
        if (id != nullptr && id->kind() == base::JsonKind::String) assets_.emplace(id->string(), &asset);
      }
    }
  }

  LottieBuildCount layers(const base::JsonValue* list) {
    LottieBuildCount total;
    if (list == nullptr) return total;
    for (const base::JsonValue& layer : list->elements()) {
      total.objects += 1.0;
      add(total, shapes(layer.find("shapes")));
      const base::JsonValue* reference = layer.find("refId");
      if (reference != nullptr && reference->kind() == base::JsonKind::String) {
        add(total, precomposition(reference->string()));
      }
    }
    return total;
  }

 private:
  static void add(LottieBuildCount& total, const LottieBuildCount& more) {
    total.copies += more.copies;
    total.objects += more.objects;
  }

  // A repeater copies the items before it, which a later repeater copies again.
  LottieBuildCount shapes(const base::JsonValue* items) {
    LottieBuildCount made;
    if (items == nullptr) return made;
    for (const base::JsonValue& item : items->elements()) {
      if (has_type(item, "gr")) {
        add(made, shapes(item.find("it")));
        made.objects += 1.0;
      } else if (has_type(item, "rp")) {
        const double copies = max_copies(item.find("c"));
        made.copies = copies * (1.0 + made.copies);
        made.objects = copies * made.objects + 1.0;
      } else {
        made.objects += 1.0;
      }
    }
    return made;
  }

  LottieBuildCount precomposition(const std::string& id) {
    if (const auto known = counted_.find(id); known != counted_.end()) return known->second;
    counted_.emplace(id, LottieBuildCount{});  // while it is being counted
    const auto asset = assets_.find(id);
    const LottieBuildCount made = asset == assets_.end() ? LottieBuildCount{} : layers(asset->second->find("layers"));
    counted_[id] = made;
    return made;
  }

  std::unordered_map<std::string, const base::JsonValue*> assets_;  // the first of each id
  std::unordered_map<std::string, LottieBuildCount> counted_;
};

// Why the renderer must not build `count`, or nothing when it may.
std::optional<std::string> check_build_count(const LottieBuildCount& count) {
  const auto shown = [](double value) { return base::shortest(std::min(value, std::numeric_limits<double>::max())); };
  if (count.copies > kLottieMaxRepeaterCopies) {
    return "Lottie repeaters make " + shown(count.copies) + " copies of their shapes, over the limit of " +
           shown(kLottieMaxRepeaterCopies);
  }
  if (count.objects > kLottieMaxObjects) {
    return "Lottie animation builds " + shown(count.objects) + " layers and shapes, over the limit of " +
           shown(kLottieMaxObjects);
  }
  return std::nullopt;
}

// Premultiplied ARGB32 words (rlottie's surface format) to straight RGBA bytes.
std::vector<std::uint8_t> straight_rgba(const std::vector<std::uint32_t>& argb) {
  std::vector<std::uint8_t> out(argb.size() * 4);
  for (std::size_t i = 0; i < argb.size(); ++i) {
    out[i * 4 + 0] = static_cast<std::uint8_t>(argb[i] >> 16);
    out[i * 4 + 1] = static_cast<std::uint8_t>(argb[i] >> 8);
    out[i * 4 + 2] = static_cast<std::uint8_t>(argb[i]);
    out[i * 4 + 3] = static_cast<std::uint8_t>(argb[i] >> 24);
  }
  unpremultiply_rgba(out);
  return out;
}

SharedImage transparent_pixel() {
  return std::make_shared<const model::RgbaImage>(*model::RgbaImage::create(1, 1));
}

}  // namespace

LottieBuildCount lottie_build_count(const base::JsonValue& animation) {
  return BuildCount(animation).layers(animation.find("layers"));
}

std::optional<float> lottie_frame_number(double time_secs, model::LoopMode mode, float in_point,
                                         float out_point, float duration_frames, float fps) {
  const float length32 = duration_frames / fps;
  const double length = length32;
  const double time = std::isnan(time_secs) ? 0.0 : time_secs;
  double t = 0.0;
  switch (mode) {
    case model::LoopMode::Once:
      if (time_secs >= length) return std::nullopt;
      t = std::max(time, 0.0);
      break;
    case model::LoopMode::Clamp:
      t = std::min(std::max(time, 0.0), length);
      break;
    case model::LoopMode::Loop:
    default:  // any other byte reads as Loop
      t = length32 > 0.0f ? std::fmod(std::fmod(time_secs, length) + length, length) : 0.0;
      if (std::isnan(t)) t = 0.0;
      break;
  }
  const float frame = in_point + static_cast<float>(t) * fps;
  // rlottie draws whole frames; the number is rounded so that the key names
  // the picture that is actually drawn.
  return std::round(std::clamp(frame, in_point, out_point));
}

LottieCache::LottieCache() = default;
LottieCache::~LottieCache() = default;

std::expected<std::shared_ptr<const LottieEntry>, RenderError> LottieCache::entry_for(
    const std::string& canonical) {
  std::lock_guard lock(mutex_);
  if (const auto found = animations_.find(canonical); found != animations_.end()) return found->second;
  const std::string path_text = base::lossy_text(canonical);
  auto bytes = read_media_file(canonical);
  if (!bytes) return std::unexpected(RenderError::image_asset(path_text, "failed to read Lottie file: " + bytes.error()));
  auto root = base::read_json(*bytes);
  if (!root) {
    return std::unexpected(
        RenderError::image_asset(path_text, "failed to parse Lottie JSON: " + base::message(root.error())));
  }
  auto entry = std::make_shared<LottieEntry>();
  if (auto header = read_header(*root, *entry); !header) {
    return std::unexpected(RenderError::image_asset(path_text, "failed to parse Lottie JSON: " + header.error()));
  }
  if (auto refused = check_build_count(lottie_build_count(*root))) {
    return std::unexpected(RenderError::media_asset(path_text, std::move(*refused)));
  }
  entry->json = std::move(*bytes);
  entry->name = hex_name(canonical);
  entry->path_text = path_text;
  animations_.emplace(canonical, entry);
  return entry;
}

std::expected<SharedImage, RenderError> LottieCache::render_frame(std::string_view source,
                                                                  std::uint32_t width,
                                                                  std::uint32_t height,
                                                                  double time_secs,
                                                                  model::LoopMode mode,
                                                                  const AssetRoots& roots) {
  auto canonical = resolve_asset_path(roots, source);
  if (!canonical) return std::unexpected(as_image_asset_error(std::move(canonical.error())));
  auto found = entry_for(*canonical);
  if (!found) return std::unexpected(std::move(found.error()));
  const LottieEntry& entry = **found;

  const auto frame = lottie_frame_number(time_secs, mode, entry.in_point, entry.out_point,
                                         entry.duration_frames, entry.fps);
  if (!frame) return transparent_pixel();
  FrameKey key{entry.name, std::bit_cast<std::uint32_t>(*frame), width, height, 0};
  if (SharedImage hit = frames_.get(key)) return hit;

  const auto fail = [&](std::string reason) {
    return std::unexpected(RenderError::image_asset(entry.path_text, std::move(reason)));
  };
  if (!entry.unsupported.empty()) return fail("Lottie render error: " + entry.unsupported);

  float scale = 1.0f;
  if (entry.width > 0.0f) {
    const float sx = static_cast<float>(width) / entry.width;
    const float sy = static_cast<float>(height) / entry.height;
    scale = std::isnan(sx) ? sy : std::isnan(sy) ? sx : std::min(sx, sy);
    scale = std::isnan(scale) ? 0.01f : std::max(scale, 0.01f);
  }
  // The product in 32-bit floats, like the scale itself: 300 x (100 / 300)
  // is 100 there, where a 64-bit product would round up to 101 pixels.
  const auto side = [&](float extent) {
    const float pixels = std::ceil(extent * scale);
    return std::max(static_cast<double>(pixels), 1.0);
  };
  const double canvas_width = side(entry.width);
  const double canvas_height = side(entry.height);
  if (canvas_width * canvas_height > static_cast<double>(kLottieMaxCanvasPixels)) {
    return fail("Lottie frame of " + base::shortest(canvas_width) + "x" + base::shortest(canvas_height) +
                " pixels exceeds the limit of " + std::to_string(kLottieMaxCanvasPixels) + " pixels");
  }
  const auto cw = static_cast<std::uint32_t>(canvas_width);
  const auto ch = static_cast<std::uint32_t>(canvas_height);

  std::unique_ptr<rlottie::Animation> animation;
  {
    std::lock_guard lock(entry.idle_mutex);
    if (!entry.idle.empty()) {
      animation = std::move(entry.idle.back());
      entry.idle.pop_back();
    }
  }
  if (!animation) {
    // No resource path: nothing outside the file is ever read.
    animation = rlottie::Animation::loadFromData(entry.json, std::string(), std::string(), false);
    if (!animation) return fail("Lottie render error: the animation could not be prepared for rendering");
  }
  std::vector<std::uint32_t> canvas(std::size_t{cw} * ch, 0);
  const auto relative = static_cast<std::size_t>(std::max(*frame - entry.in_point, 0.0f));
  animation->renderSync(relative, rlottie::Surface(canvas.data(), cw, ch, std::size_t{cw} * 4), false);
  {
    std::lock_guard lock(entry.idle_mutex);
    entry.idle.push_back(std::move(animation));
  }

  auto image = model::RgbaImage::from_bytes(cw, ch, straight_rgba(canvas));
  if (!image) return fail("failed to construct RgbaImage from Lottie frame pixels");
  auto shared = std::make_shared<const model::RgbaImage>(std::move(*image));
  frames_.insert(std::move(key), shared);
  return shared;
}

}  // namespace orvane::media
