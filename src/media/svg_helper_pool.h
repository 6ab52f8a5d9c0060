// The SVG renderer programs (svg_renderer/main.cpp) that render SVG documents
// for the image cache: `SvgHelper` is one running program and the conversation
// with it (svg_renderer_protocol.h); `SvgHelperPool` keeps the programs of one
// render between requests, so that a document shown at a new size every frame
// costs a rendering, not a program start (about 65 ms of CPU loading the SVG
// library).
//
// Threads: a helper is used by one thread at a time. The pool is shared by
// every frame job of its render: take() and give_back() lock it, and a thread
// holds at most one helper at a time, so a render runs at most one program per
// rendering thread. The pool ends every program it holds when it is destroyed,
// and each program ends with the process that started it (its parent-death
// signal, which comes when the thread that started it ends: a program so ended
// between requests fails its next one by SIGKILL, which is tried again on a
// fresh program).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/process.h"
#include "base/text_digest.h"
#include "media/svg_filter_reach.h"
#include "media/svg_filter_work.h"
#include "media/svg_renderer_protocol.h"

namespace orvane::media {

struct SvgLimits {
  // CPU time of the program for one document's request (reading the document and
  // rendering it), counted by the program itself: a backstop far above what the
  // slowest rendering within the counted limit takes (bench/svg), for what the
  // count does not see (a document whose filters' reach cannot be bounded, the
  // shapes themselves).
  std::chrono::milliseconds cpu_time{20000};
  // Memory the renderings may map beyond what the program's libraries take: the
  // program's address space for its whole life.
  std::uint64_t memory_bytes = 536870912;  // the raster decoders' limit
  // Wall-clock time for each answer of the program: a backstop for a program that
  // stops answering (stopped, or starved of CPU).
  std::chrono::milliseconds answer_time{60000};
  // The counted limit of one rendering (svg_filter_work.h): a rendering whose
  // count would pass it is drawn at a smaller scale that keeps within it, and
  // enlarged; one that passes it at every scale fails. Counted before drawing, so
  // that how busy the machine is does not change which documents render, or how.
  std::uint64_t work = kSvgWorkLimit;
};

// Why a rendering failed.
struct SvgFailure {
  enum class Kind : std::uint8_t {
    Failed,      // the document could not be rendered: `reason` says why
    Cancelled,   // the render's cancel flag ended it
    Unreadable,  // its bytes could not be had: the caller's reader failed, and holds the error
  };
  Kind kind = Kind::Failed;
  // Failed: the reason of an image-asset error ("invalid SVG: {}", "SVG rendering
  // took more than 20 s of CPU time", ...); empty for the other kinds.
  std::string reason{};

  [[nodiscard]] static SvgFailure failed(std::string reason) { return {Kind::Failed, std::move(reason)}; }
  [[nodiscard]] static SvgFailure cancelled() { return {Kind::Cancelled}; }
  [[nodiscard]] static SvgFailure unreadable() { return {Kind::Unreadable}; }
  friend bool operator==(const SvgFailure&, const SvgFailure&) = default;
};

// A duration in a message: whole seconds as "{n} s", anything else as "{n} ms".
[[nodiscard]] std::string duration_text(std::chrono::milliseconds duration);

class SvgHelper {
 public:
  // A failed request: what to report, and whether it may be retried on a fresh
  // program (it failed by the memory limit or a signal the engine did not send,
  // which an earlier request may have caused by what it left in the program), or
  // drawn otherwise (the SVG library stopped on a fault of its own, which the
  // same request meets again but the document drawn whole may not).
  struct Failure {
    SvgFailure failure;
    bool may_depend_on_history = false;
    bool library_fault = false;
  };

  // What a program ended by `signal` (one the engine did not send) failed by,
  // told by what it last wrote to its standard error: the SVG library's fault
  // ("panicked at"): "SVG rendering failed: the SVG library stopped on a fault of
  // its own: {its message}"; a failed allocation ("memory allocation of {n}
  // bytes failed"): "SVG rendering needs more memory than its limit of {limit}
  // bytes (an allocation of {n} bytes failed)"; whichever the text names first.
  // Else "SVG rendering ended by signal {}", with "; it may need more than its
  // memory limit of {limit} bytes" for the signals a failed allocation may end a
  // program with.
  [[nodiscard]] static Failure signal_failure(int signal, std::string_view standard_error,
                                              std::uint64_t memory_bytes);

  // Starts the program found by svg_renderer_path() under `memory_bytes`.
  [[nodiscard]] static std::expected<std::unique_ptr<SvgHelper>, SvgFailure> start(
      std::uint64_t memory_bytes);

  SvgHelper(const SvgHelper&) = delete;
  SvgHelper& operator=(const SvgHelper&) = delete;
  ~SvgHelper() = default;  // ChildProcess kills and reaps a running program

  // Sends the request's first half, the document whose source has the digest
  // `key` (its `bytes`) or,
  // without bytes, the one the program holds from its previous request (holds(key)
  // must be true), and returns the document's size in pixels as the program
  // reads it, and how far its filters carry a pixel. After a failure the program has
  // ended (running() is false): the helper must not be used again.
  struct Opened {
    double width = 0.0;
    double height = 0.0;
    SvgFilterReach reach;  // unbounded: to be rendered whole (svg_renderer_protocol.h)
    SvgFilterWork work;    // what its filters cost a pixel (svg_filter_work.h)
  };
  [[nodiscard]] std::expected<Opened, Failure> open(
      const base::TextDigest& key, std::optional<std::span<const std::uint8_t>> bytes,
      const SvgLimits& limits, const std::atomic<bool>* cancel);
  // The request's second half: renders `request`'s window into `pixels`
  // (window width x height x 4 bytes), or, for an empty window, ends the request
  // (the program then holds the document and waits for the next request). After
  // a failure the program has ended.
  [[nodiscard]] std::expected<void, Failure> render(const svg_protocol::RenderRequest& request,
                                                    std::span<std::byte> pixels,
                                                    const std::atomic<bool>* cancel);

  // Whether the program holds the document under `key` from its last request.
  [[nodiscard]] bool holds(const base::TextDigest& key) const { return held_ == key; }
  [[nodiscard]] std::uint64_t memory_bytes() const { return memory_bytes_; }
  // Whether the program answered a request before the current one.
  [[nodiscard]] bool served() const { return served_ > 0; }
  // Whether the program still runs: false once a request of it failed.
  [[nodiscard]] bool running() const { return running_; }

 private:
  SvgHelper() = default;

  [[nodiscard]] std::expected<void, Failure> send(std::span<const std::byte> bytes);
  [[nodiscard]] std::expected<void, Failure> receive_bytes(std::span<std::byte> bytes);
  template <typename T>
  [[nodiscard]] std::expected<void, Failure> receive(T& value) {
    return receive_bytes(std::as_writable_bytes(std::span(&value, 1)));
  }
  // The tag of the next answer; an error answer becomes the failure it holds.
  [[nodiscard]] std::expected<void, Failure> expect(char wanted);
  // The program stopped answering or talking: what became of it.
  [[nodiscard]] Failure ended();
  [[nodiscard]] Failure stop(SvgFailure failure, bool may_depend_on_history = false);
  [[nodiscard]] Failure stop(Failure failure);

  // What the program last wrote to its standard error (a file it empties at
  // each request, so never blocks on), at most its last kStandardErrorTail bytes.
  [[nodiscard]] std::string standard_error() const;

  base::ChildProcess child_;
  base::UniqueFd standard_error_;  // the program's standard error, a memory file
  std::uint64_t memory_bytes_ = 0;
  std::uint64_t served_ = 0;
  bool running_ = true;
  std::optional<base::TextDigest> held_;  // the key of the document the program holds
  // The request in progress: its limits, cancel flag and the end of the wait
  // for the current answer.
  std::chrono::milliseconds cpu_time_{0};
  std::chrono::milliseconds answer_time_{0};
  const std::atomic<bool>* cancel_ = nullptr;
  std::chrono::steady_clock::time_point deadline_;
};

// The helpers of one render, carried to the image cache by the scene's image
// requests (scene::ImageRequest::svg_helpers).
class SvgHelperPool final {
 public:
  SvgHelperPool() = default;  // starts nothing
  SvgHelperPool(const SvgHelperPool&) = delete;
  SvgHelperPool& operator=(const SvgHelperPool&) = delete;

  // An idle program started with `memory_bytes`, preferably one holding the
  // document under `key`; null when none is idle. Called once per rendering.
  [[nodiscard]] std::unique_ptr<SvgHelper> take(const base::TextDigest& key, std::uint64_t memory_bytes);
  // Keeps a program that answered its request in full for the next one.
  void give_back(std::unique_ptr<SvgHelper> helper);
  // The number of idle programs.
  [[nodiscard]] std::size_t idle() const;
  // The number of renderings asked of the pool so far (calls of take()).
  [[nodiscard]] std::uint64_t renderings() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<SvgHelper>> idle_;
  std::uint64_t renderings_ = 0;
};

}  // namespace orvane::media
