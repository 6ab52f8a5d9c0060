#include "base/text_digest.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "base/siphash.h"

namespace orvane::base {
namespace {

// The process's SipHash key: 16 bytes from the kernel's random source. Should
// it fail (it does not block once the system has started, and cannot fail for
// 16 bytes otherwise), the clock and an address stand in: the digests are then
// still as unlikely to meet by chance, only no longer hidden from a document
// built to collide.
std::array<std::uint64_t, 2> process_key() {
  std::array<std::uint64_t, 2> key{};
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(key.data());
  while (got < sizeof key) {
    const ssize_t n = ::getrandom(bytes + got, sizeof key - got, 0);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      key[0] ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
      key[1] ^= reinterpret_cast<std::uintptr_t>(&key);
      break;
    }
  }
  return key;
}

}  // namespace

TextDigest text_digest(std::string_view text) {
  static const std::array<std::uint64_t, 2> key = process_key();
  const auto [first, second] = siphash128(2, 4, key[0], key[1], text);
  return TextDigest{first, second, text.size()};
}

}  // namespace orvane::base
