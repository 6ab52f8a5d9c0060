// The names this engine gives to what it leaves in shared folders while a
// render runs (the temporary output beside the target, the folder of links to
// the inputs, the props file), each carrying its owner; and the sweep that
// removes those whose owner is dead.
//
// A process killed outright (SIGKILL, an unhandled SIGTERM) removes nothing.
// Every such name therefore holds an owner tag,
// "{pid}_{start}_{pidns}_{timens}_{boot}_": the process ID, its start time
// (field 22 of /proc/{pid}/stat, in clock ticks after boot as its time
// namespace reads them), the inode numbers of its PID namespace
// (/proc/self/ns/pid) and of its time namespace (/proc/self/ns/time; 0 on a
// kernel without time namespaces), and the first 16 hexadecimal digits of the
// boot's random ID (/proc/sys/kernel/random/boot_id). A process ID alone
// would be reused; with its start time it names one process for as long as
// the machine runs. The namespaces say whether an ID and a start time read
// from a name mean the same here; the boot says whether the name was written
// by this machine in this boot, not by another sharing the folder (a render
// farm's network share) or before a restart. A process that cannot read
// every part writes "{pid}_0_0_", which no sweep removes.
//
// An owner is provably dead when this process can trust /proc to show its own
// PID namespace (/proc/self names getpid() and, where the kernel lists them,
// its IDs in nested namespaces are that one ID: not so in a child PID
// namespace that sees its parent's /proc), the owner is of this boot, PID
// namespace and time namespace, and no process with its ID and start time
// exists: /proc/{pid}/stat is missing, or names a later process. Anything
// else keeps the name: another boot or namespace, an untrusted or unreadable
// /proc, an unreadable stat, a zombie (its other threads may still run), an
// owner tag of zeros. Only entries that belong to this process's user are
// removed.
//
// Names in the short form of earlier versions, "{pid}_{start}_{pidns}_",
// keep their rule: judged as above without the boot and the time namespace
// (those of another machine or time namespace cannot be told apart).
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

// `prefix` + the calling process's owner tag. When /proc cannot be read or
// trusted, the tag is "{pid}_0_0_", which no sweep removes.
[[nodiscard]] std::string owned_prefix(std::string_view prefix);

// Removes from `directory` every engine name whose owner is provably dead: a
// temporary output or props file that is a regular file, a link folder that
// is a folder holding only symbolic links (its links go first; a folder that
// holds anything else is left exactly as it is). Symbolic links are never
// followed. Best effort: a
// folder that cannot be read, an entry that cannot be removed, or an owner
// that cannot be judged is passed over without an error.
void sweep_dead_owners(const std::string& directory);

// sweep_dead_owners() as seen through `proc`, the root of a process file
// system ("/proc" there): /proc/self, self/status, self/stat, self/ns/pid,
// self/ns/time, sys/kernel/random/boot_id and {pid}/stat are read under it.
// Tests give it one of their own making.
void sweep_dead_owners_through(const std::string& directory, const std::string& proc);

// sweep_dead_owners(), unless this process swept `directory` (the same text)
// less than kSweepInterval ago: listing a folder costs about 1 us an entry
// (a still rendered into a folder of 100,000 files took 113 ms instead of
// 19 ms when every render swept it), and leftovers appear only when a
// process dies. A sweep that another thread of this process holds the record
// for goes ahead without it.
inline constexpr std::chrono::seconds kSweepInterval{10};
void sweep_dead_owners_now_and_then(const std::string& directory);

}  // namespace orvane::base
