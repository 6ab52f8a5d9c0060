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
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/ascii_text.h"
#include "base/unique_fd.h"

namespace orvane::base {
namespace {

// ---------------------------------------------------------------------------
// Reading the process file system

constexpr std::string_view kProc = "/proc";

// The text of a small file (at most `limit` bytes of it), or the errno of its
// open or read.
std::expected<std::string, int> read_small_file(const std::string& path, std::size_t limit) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  std::string text(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t n = ::read(fd.get(), text.data() + filled, limit - filled);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    filled += static_cast<std::size_t>(n);
  }
  text.resize(filled);
  return text;
}

// A decimal number that is the whole of `text`.
std::optional<std::uint64_t> whole_number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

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
    if (field == kFieldsAfterName - 1) return whole_number(rest.substr(0, end));
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

// A stat line is a few hundred bytes; 1 KiB holds its first 22 fields.
constexpr std::size_t kStatBytes = 1024;

// The inode number of the namespace a link of /proc/{pid}/ns names
// ("pid:[4026531836]"), or the errno of its readlink (EINVAL for a link of
// another shape).
std::expected<std::uint64_t, int> namespace_inode(const std::string& link, std::string_view kind) {
  std::array<char, 64> target;
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n < 0) return std::unexpected(errno);
  const std::string_view text(target.data(), static_cast<std::size_t>(n));
  if (!text.starts_with(kind) || !text.substr(kind.size()).starts_with(":[") || !text.ends_with(']'))
    return std::unexpected(EINVAL);
  const std::optional<std::uint64_t> inode = whole_number(text.substr(kind.size() + 2, text.size() - kind.size() - 3));
  if (!inode || *inode == 0) return std::unexpected(EINVAL);
  return *inode;
}

// Whether `proc` shows this process under its own process ID. Not so in a
// child PID namespace that sees its parent's /proc (unshare -p without
// --mount-proc, as some sandboxes start programs): there /proc/1 is another
// process than this namespace's 1. /proc/self must name getpid(), and where
// the kernel lists a process's IDs in the nested namespaces (NSpid, from the
// namespace of the /proc mount down to its own), the list must be that ID
// alone.
bool shows_this_process(const std::string& proc) {
  const std::string me = std::to_string(::getpid());
  std::array<char, 32> self;
  const ssize_t n = ::readlink((proc + "/self").c_str(), self.data(), self.size());
  if (n <= 0 || std::string_view(self.data(), static_cast<std::size_t>(n)) != me) return false;
  constexpr std::size_t kStatusBytes = 16384;  // about 1.5 KiB; NSpid is among its first lines
  const auto status = read_small_file(proc + "/self/status", kStatusBytes);
  if (!status) return false;
  constexpr std::string_view kNsPid = "\nNSpid:";
  const std::size_t at = status->find(kNsPid);
  if (at == std::string::npos) return true;  // a kernel before 4.1: /proc/self must do
  std::string_view ids = std::string_view(*status).substr(at + kNsPid.size());
  ids = ids.substr(0, ids.find('\n'));
  const std::size_t first = ids.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  ids.remove_prefix(first);
  return ids == me;
}

// The first 16 hexadecimal digits of the boot's random ID
// (/proc/sys/kernel/random/boot_id, "4e1f0c2a-..."), which differs between
// machines and between boots of one machine.
constexpr std::size_t kBootDigits = 16;
constexpr bool is_boot_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
std::optional<std::string> boot_digest(const std::string& proc) {
  const auto text = read_small_file(proc + "/sys/kernel/random/boot_id", 64);
  if (!text) return std::nullopt;
  std::string digits;
  for (const char c : *text) {
    if (c == '-' || c == '\n') continue;
    if (!is_boot_digit(c)) return std::nullopt;
    digits += c;
    if (digits.size() == kBootDigits) return digits;
  }
  return std::nullopt;
}

// What this process knows of itself and its machine, through `proc`; nullopt
// when `proc` cannot be trusted to show this process's PID namespace.
struct Viewpoint {
  std::uint64_t pid_namespace = 0;
  // 0 when the kernel has no time namespaces; nullopt when unknown.
  std::optional<std::uint64_t> time_namespace;
  std::optional<std::string> boot;  // boot_digest()
};

std::optional<Viewpoint> viewpoint_through(const std::string& proc) {
  if (!shows_this_process(proc)) return std::nullopt;
  const auto pid_namespace = namespace_inode(proc + "/self/ns/pid", "pid");
  if (!pid_namespace) return std::nullopt;
  Viewpoint here{*pid_namespace, std::nullopt, boot_digest(proc)};
  // Missing: a kernel before 5.6, or one built without time namespaces.
  const auto time_namespace = namespace_inode(proc + "/self/ns/time", "time");
  if (time_namespace) here.time_namespace = *time_namespace;
  else if (time_namespace.error() == ENOENT) here.time_namespace = 0;
  return here;
}

// ---------------------------------------------------------------------------
// Owner tags and the names that carry them

// The process named in an owner tag.
struct Owner {
  std::uint64_t pid = 0;
  std::uint64_t start = 0;          // clock ticks after boot, as its time namespace reads them
  std::uint64_t pid_namespace = 0;  // inode number
  // Written by a full tag only; the short tag "{pid}_{start}_{pidns}_" of
  // earlier versions has neither.
  std::optional<std::uint64_t> time_namespace;
  std::string boot;
};

enum class NameKind { RenderOutput, InputFolder, PropsFile };

struct EngineName {
  NameKind kind;
  Owner owner;
};

constexpr std::size_t kRandomChars = 6;

enum class Life { Alive, Dead, Unknown };

// Whether `owner`, a process of this boot, PID and time namespace, still runs.
Life life_of(const Owner& owner, const std::string& proc) {
  if (owner.pid == 0 || owner.pid > static_cast<std::uint64_t>(INT_MAX)) return Life::Unknown;
  const auto stat = read_small_file(proc + "/" + std::to_string(owner.pid) + "/stat", kStatBytes);
  if (!stat) return stat.error() == ENOENT || stat.error() == ESRCH ? Life::Dead : Life::Unknown;
  const std::optional<std::uint64_t> start = start_time_in(*stat);
  if (!start) return Life::Unknown;
  return *start == owner.start ? Life::Alive : Life::Dead;  // a later process with the same ID
}

// Only an owner that this process can see as it saw itself is judged: the
// same PID namespace, and for a full tag the same boot (another machine
// sharing the folder, or a boot before this one, has its own process IDs) and
// the same time namespace (start times read differently in another).
Life judge(const Owner& owner, const Viewpoint& here, const std::string& proc) {
  if (owner.start == 0 || owner.pid_namespace != here.pid_namespace) return Life::Unknown;
  if (owner.time_namespace) {
    if (!here.boot || owner.boot != *here.boot) return Life::Unknown;
    if (!here.time_namespace || *owner.time_namespace != *here.time_namespace) return Life::Unknown;
  }
  return life_of(owner, proc);
}

// Reads "{digits}_" from the front of `text`.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  const std::size_t end = text.find('_');
  if (end == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> value = whole_number(text.substr(0, end));
  if (value) text.remove_prefix(end + 1);
  return value;
}

// Reads a boot digest and its "_" from the front of `text`.
std::optional<std::string> take_boot(std::string_view& text) {
  if (text.size() <= kBootDigits || text[kBootDigits] != '_') return std::nullopt;
  const std::string_view digits = text.substr(0, kBootDigits);
  if (!std::ranges::all_of(digits, is_boot_digit)) return std::nullopt;
  text.remove_prefix(kBootDigits + 1);
  return std::string(digits);
}

// The owner tag at the front of `text`, short or full; the random characters
// of a short tag never end in "_", so a number and "_" after its three
// numbers start a full tag.
std::optional<Owner> take_owner(std::string_view& text) {
  const auto pid = take_number(text);
  if (!pid) return std::nullopt;
  const auto start = take_number(text);
  if (!start) return std::nullopt;
  const auto pid_namespace = take_number(text);
  if (!pid_namespace) return std::nullopt;
  Owner owner{*pid, *start, *pid_namespace, std::nullopt, {}};
  std::string_view rest = text;
  if (const auto time_namespace = take_number(rest)) {
    auto boot = take_boot(rest);
    if (!boot) return std::nullopt;
    owner.time_namespace = *time_namespace;
    owner.boot = std::move(*boot);
    text = rest;
  }
  return owner;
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
    std::optional<Owner> owner = take_owner(rest);
    if (!owner) return std::nullopt;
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
    return EngineName{kind, std::move(*owner)};
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Removal

// The names in the folder open as `directory` (without "." and ".."), read
// through a descriptor of their own so that the caller's stays as it was;
// nullopt when it cannot be read. Listed whole before anything is removed, so
// that the listing never sees its own changes.
std::optional<std::vector<std::string>> entry_names(int directory) {
  const int listed = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (listed < 0) return std::nullopt;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return std::nullopt;
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int error = errno;
  ::closedir(listing);
  if (error != 0) return std::nullopt;
  return names;
}

// A dead owner's link folder: its links, then the folder, and only when it
// holds nothing but symbolic links. Any other folder under such a name is
// left exactly as it is.
void remove_link_folder(int directory, const std::string& name) {
  const UniqueFd folder(::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return;
  const std::optional<std::vector<std::string>> links = entry_names(folder.get());
  if (!links) return;
  for (const std::string& link : *links) {
    struct stat st;
    if (::fstatat(folder.get(), link.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) return;
  }
  for (const std::string& link : *links) (void)::unlinkat(folder.get(), link.c_str(), 0);
  (void)::unlinkat(directory, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

std::string owned_prefix(std::string_view prefix) {
  const std::string pid = std::to_string(::getpid());
  const std::string proc(kProc);
  std::string tag = pid + "_0_0_";
  const std::optional<Viewpoint> here = viewpoint_through(proc);
  const auto stat = read_small_file(proc + "/self/stat", kStatBytes);
  const std::optional<std::uint64_t> start = stat ? start_time_in(*stat) : std::nullopt;
  if (here && here->time_namespace && here->boot && start)
    tag = pid + "_" + std::to_string(*start) + "_" + std::to_string(here->pid_namespace) + "_" +
          std::to_string(*here->time_namespace) + "_" + *here->boot + "_";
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

void sweep_dead_owners(const std::string& directory) { sweep_dead_owners_through(directory, std::string(kProc)); }

void sweep_dead_owners_through(const std::string& directory, const std::string& proc) {
  const std::optional<Viewpoint> here = viewpoint_through(proc);
  if (!here) return;
  const UniqueFd folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return;

  std::vector<std::pair<std::string, EngineName>> found;
  for (std::string& name : entry_names(folder.get()).value_or(std::vector<std::string>{}))
    if (auto parsed = parse_name(name)) found.emplace_back(std::move(name), std::move(*parsed));

  const uid_t me = ::geteuid();
  for (const auto& [name, parsed] : found) {
    if (judge(parsed.owner, *here, proc) != Life::Dead) continue;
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
