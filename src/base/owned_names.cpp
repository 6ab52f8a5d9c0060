#include "base/owned_names.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/ascii_text.h"
#include "base/unique_fd.h"

namespace orvane::base {
namespace {

// The process named in an owner tag.
struct Owner {
  std::uint64_t pid = 0;
  std::uint64_t start = 0;      // clock ticks after boot
  std::uint64_t namespace_ = 0;  // inode number of its PID namespace
};

enum class NameKind { RenderOutput, InputFolder, PropsFile };

struct EngineName {
  NameKind kind;
  Owner owner;
};

constexpr std::size_t kRandomChars = 6;

// The start time in a /proc/{pid}/stat line: field 22, counted from the
// process ID; the command name (field 2, in parentheses) may hold spaces and
// parentheses itself, so fields are counted after its last ')'.
std::optional<std::uint64_t> start_time_in(std::string_view stat) {
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  constexpr int kFieldsAfterName = 20;  // fields 3 (state) .. 22 (start time)
  for (int field = 0; field < kFieldsAfterName; ++field) {
    const std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(begin);
    const std::size_t end = rest.find(' ');
    const std::string_view value = rest.substr(0, end);
    if (field == kFieldsAfterName - 1) {
      std::uint64_t start = 0;
      const auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), start);
      if (error != std::errc{} || ptr != value.data() + value.size()) return std::nullopt;
      return start;
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

// The text of /proc/{pid}/stat, or the errno of its open or read.
std::optional<std::string> read_stat(const std::string& path, int& error) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    error = errno;
    return std::nullopt;
  }
  std::array<char, 1024> buffer;  // a stat line is a few hundred bytes
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n >= 0) return std::string(buffer.data(), static_cast<std::size_t>(n));
    if (errno == EINTR) continue;
    error = errno;
    return std::nullopt;
  }
}

std::optional<std::uint64_t> own_pid_namespace() {
  std::array<char, 64> target;
  const ssize_t n = ::readlink("/proc/self/ns/pid", target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  // "pid:[4026531836]"
  const std::string_view text(target.data(), static_cast<std::size_t>(n));
  constexpr std::string_view kHead = "pid:[";
  if (!text.starts_with(kHead) || !text.ends_with(']')) return std::nullopt;
  std::uint64_t inode = 0;
  const char* first = text.data() + kHead.size();
  const char* last = text.data() + text.size() - 1;
  const auto [ptr, error] = std::from_chars(first, last, inode);
  if (error != std::errc{} || ptr != last || inode == 0) return std::nullopt;
  return inode;
}

enum class Life { Alive, Dead, Unknown };

Life life_of(const Owner& owner) {
  if (owner.pid == 0 || owner.pid > static_cast<std::uint64_t>(INT_MAX)) return Life::Unknown;
  int error = 0;
  const std::optional<std::string> stat = read_stat("/proc/" + std::to_string(owner.pid) + "/stat", error);
  if (!stat) return error == ENOENT || error == ESRCH ? Life::Dead : Life::Unknown;
  const std::optional<std::uint64_t> start = start_time_in(*stat);
  if (!start) return Life::Unknown;
  return *start == owner.start ? Life::Alive : Life::Dead;  // a later process with the same ID
}

// Reads "{digits}_" from the front of `text`.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  std::uint64_t value = 0;
  const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || ptr == text.data() || ptr == text.data() + text.size() || *ptr != '_')
    return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(ptr - text.data()) + 1);
  return value;
}

std::optional<EngineName> parse_name(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, NameKind>, 3> kPrefixes = {{
      {kRenderOutputPrefix, NameKind::RenderOutput},
      {kInputFolderPrefix, NameKind::InputFolder},
      {kPropsFilePrefix, NameKind::PropsFile},
  }};
  for (const auto& [prefix, kind] : kPrefixes) {
    if (!name.starts_with(prefix)) continue;
    std::string_view rest = name.substr(prefix.size());
    EngineName parsed{kind, {}};
    const auto pid = take_number(rest);
    if (!pid) return std::nullopt;
    const auto start = take_number(rest);
    if (!start) return std::nullopt;
    const auto pid_namespace = take_number(rest);
    if (!pid_namespace) return std::nullopt;
    parsed.owner = {*pid, *start, *pid_namespace};
    if (rest.size() < kRandomChars || !std::ranges::all_of(rest.substr(0, kRandomChars), is_ascii_alnum))
      return std::nullopt;
    const std::string_view ending = rest.substr(kRandomChars);
    switch (kind) {
      case NameKind::RenderOutput:
        if (!ending.empty() && !ending.starts_with('.')) return std::nullopt;
        break;
      case NameKind::InputFolder:
        if (!ending.empty()) return std::nullopt;
        break;
      case NameKind::PropsFile:
        if (ending != ".json") return std::nullopt;
        break;
    }
    return parsed;
  }
  return std::nullopt;
}

// The names in the folder open as `directory` (without "." and ".."), read
// through a descriptor of their own so that the caller's stays as it was;
// none when it cannot be read. Listed whole before anything is removed, so
// that the listing never sees its own changes.
std::vector<std::string> entry_names(int directory) {
  std::vector<std::string> names;
  const int listed = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return names;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// The links of a dead owner's folder, then the folder, which stays if it
// holds anything else.
void remove_link_folder(int directory, const std::string& name) {
  const UniqueFd folder(::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  for (const std::string& link : entry_names(folder.get())) {
    struct stat st;
    if (::fstatat(folder.get(), link.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      (void)::unlinkat(folder.get(), link.c_str(), 0);
  }
  (void)::unlinkat(directory, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

std::string owned_prefix(std::string_view prefix) {
  const pid_t pid = ::getpid();
  std::string tag = std::to_string(pid) + "_0_0_";
  int error = 0;
  const std::optional<std::string> stat = read_stat("/proc/self/stat", error);
  const std::optional<std::uint64_t> start = stat ? start_time_in(*stat) : std::nullopt;
  const std::optional<std::uint64_t> pid_namespace = own_pid_namespace();
  if (start && pid_namespace)
    tag = std::to_string(pid) + "_" + std::to_string(*start) + "_" + std::to_string(*pid_namespace) + "_";
  return std::string(prefix) + tag;
}

void sweep_dead_owners_now_and_then(const std::string& directory) {
  // The folders swept lately and when; a lock a child of fork() may find held
  // (by a thread it does not have) is only ever tried.
  static std::mutex mutex;
  static std::map<std::string, std::chrono::steady_clock::time_point> swept;
  constexpr std::size_t kRemembered = 64;
  const auto now = std::chrono::steady_clock::now();
  if (std::unique_lock lock(mutex, std::try_to_lock); lock.owns_lock()) {
    if (const auto it = swept.find(directory); it != swept.end() && now - it->second < kSweepInterval) return;
    if (swept.size() >= kRemembered) swept.clear();
    swept[directory] = now;
  }
  sweep_dead_owners(directory);
}

void sweep_dead_owners(const std::string& directory) {
  const std::optional<std::uint64_t> pid_namespace = own_pid_namespace();
  if (!pid_namespace) return;
  const UniqueFd folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;

  std::vector<std::pair<std::string, EngineName>> found;
  for (std::string& name : entry_names(folder.get()))
    if (auto parsed = parse_name(name)) found.emplace_back(std::move(name), *parsed);

  const uid_t me = ::geteuid();
  for (const auto& [name, parsed] : found) {
    if (parsed.owner.namespace_ != *pid_namespace || parsed.owner.start == 0) continue;
    if (life_of(parsed.owner) != Life::Dead) continue;
    struct stat st;
    if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != me) continue;
    switch (parsed.kind) {
      case NameKind::RenderOutput:
      case NameKind::PropsFile:
        if (S_ISREG(st.st_mode)) (void)::unlinkat(folder.get(), name.c_str(), 0);
        break;
      case NameKind::InputFolder:
        if (S_ISDIR(st.st_mode)) remove_link_folder(folder.get(), name);
        break;
    }
  }
}

}  // namespace orvane::base
