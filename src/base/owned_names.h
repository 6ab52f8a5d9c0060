// The names this engine gives to what it leaves in shared folders while a
// render runs (the temporary output beside the target, the folder of links to
// the inputs, the props file), each carrying its owner; and the sweep that
// removes those whose owner is dead.
//
// A process killed outright (SIGKILL, an unhandled SIGTERM) removes nothing.
// Every such name therefore holds an owner tag, "{pid}_{start}_{pidns}_":
// the process ID, its start time (field 22 of /proc/{pid}/stat, in clock
// ticks after boot), and the inode number of its PID namespace
// (/proc/self/ns/pid). A process ID alone would be reused; with its start
// time it names one process for as long as the machine runs. The namespace
// says whether a process ID read from a name means the same process here.
//
// An owner is provably dead when it lives in this process's PID namespace and
// no process with its ID and start time exists: /proc/{pid}/stat is missing,
// or names a later process. Anything else keeps the name: another namespace,
// an unreadable /proc, a zombie (its other threads may still run), an owner
// tag of zeros (what a process that cannot read /proc writes). Only entries
// that belong to this process's user are removed.
//
// A child made by fork() has its own process ID: its view of its parent's
// names finds the parent alive, and a name it makes carries its own tag.
//
// Threads: every function may be called from any thread.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace orvane::base {

// The engine's names: prefix + owner tag + 6 random letters and digits + an
// ending. A temporary output ends with "." and its target's extension, or
// nothing; a link folder ends with nothing; a props file ends with ".json".
inline constexpr std::string_view kRenderOutputPrefix = ".orvane-render-";
inline constexpr std::string_view kInputFolderPrefix = "orvane-inputs-";
inline constexpr std::string_view kPropsFilePrefix = "orvane_props_";

// `prefix` + the calling process's owner tag. When /proc cannot be read, the
// tag is "{pid}_0_0_", which no sweep removes.
[[nodiscard]] std::string owned_prefix(std::string_view prefix);

// Removes from `directory` every engine name whose owner is provably dead: a
// temporary output or props file that is a regular file, a link folder that
// is a folder holding only symbolic links (its links go first; a folder with
// anything else stays). Symbolic links are never followed. Best effort: a
// folder that cannot be read, an entry that cannot be removed, or an owner
// that cannot be judged is passed over without an error.
void sweep_dead_owners(const std::string& directory);

// sweep_dead_owners(), unless this process swept `directory` (the same text)
// less than kSweepInterval ago: listing a folder costs about 1 us an entry
// (a still rendered into a folder of 100,000 files took 113 ms instead of
// 19 ms when every render swept it), and leftovers appear only when a
// process dies. A sweep that another thread of this process holds the record
// for goes ahead without it.
inline constexpr std::chrono::seconds kSweepInterval{10};
void sweep_dead_owners_now_and_then(const std::string& directory);

}  // namespace orvane::base
