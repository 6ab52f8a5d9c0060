// CPU seconds and peak resident memory of reading long tokens, each case in a
// forked process of its own (the peak is that process's ru_maxrss, so the
// parent's pages count too: compare with the "baseline" line):
//  - one frame run, under the scene scripts' limits, that reads the same text
//    again and again through `eval` or `parse_json` until the operation limit
//    ends it: 1 MiB of digits, of blanks, a string literal, an identifier, a
//    decimal fraction, ...; an error of one read is caught, so that only the
//    limit ends the run;
//  - compiling a script of 64 MiB made of one long token or of blanks (an
//    unfinished character literal, a string, a number, an identifier...).
// Each line: the case, the CPU seconds, the peak in MiB, the operations the run
// counted, and the outcome (the length of the error text and its first 100
// characters). A case still running after 120 s is killed.
//
//   orvane_bench_script_tokens [filter]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "script/rhai/engine.h"
#include "script/rhai_composition.h"

namespace {

using namespace orvane;

double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs `work` in a child and prints its CPU time, its peak and what it gave.
void measure(const std::string& name, const std::function<std::string()>& work) {
  std::fflush(stdout);
  int out[2];
  if (pipe(out) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    const std::string text = work();
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t n = write(out[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(out[1]);
  std::string outcome;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) outcome.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status)) outcome = "killed";
  std::printf("%-44s %7.3f s %7.1f MiB  %s\n", name.c_str(), cpu_seconds(usage),
              static_cast<double>(usage.ru_maxrss) / 1024.0, outcome.c_str());
}

// What a failure says, short: its length and its start.
std::string said(const std::string& text) {
  return std::to_string(text.size()) + " bytes: " + text.substr(0, 100);
}

// An engine with a scene script's limits on operations and sizes (the scene
// API it would also hold plays no part in reading).
std::unique_ptr<script::rhai::Engine> scene_engine() {
  auto engine = std::make_unique<script::rhai::Engine>();
  script::rhai::Limits& limits = engine->limits();
  limits.max_operations = script::kScriptOperations;
  limits.max_string_size = script::kScriptStringBytes;
  limits.max_array_size = script::kScriptArrayItems;
  limits.max_map_size = script::kScriptMapProperties;
  return engine;
}

// One frame run that reads `text`, held by the variable `t`, through `read`
// (an expression of `t`) again and again until the operation limit.
std::string frame(const std::string& text, const std::string& read) {
  alarm(120);
  const std::unique_ptr<script::rhai::Engine> engine = scene_engine();
  auto program = engine->compile("loop { try { " + read + "; } catch {} }");
  if (!program) return "compile: " + said(program.error().to_string());
  script::rhai::Session session(*engine, *program);
  script::rhai::Scope scope;
  scope.push("t", script::rhai::Dynamic(text));
  auto r = session.run(scope);
  return std::to_string(session.operations()) + " ops, " + (r ? "ok" : said(r.error().to_string()));
}

// Compiles `source` with a scene script's engine.
std::string compile(const std::string& source) {
  alarm(120);
  const std::unique_ptr<script::rhai::Engine> engine = scene_engine();
  auto program = engine->compile(source);
  return program ? "ok" : said(program.error().to_string());
}

// 1 MiB, the longest string a script holds.
constexpr std::size_t kMiB = 1u << 20;

std::string filled(std::string_view before, std::string_view piece, std::string_view after) {
  std::string out(before);
  while (out.size() + piece.size() + after.size() <= kMiB) out += piece;
  return out + std::string(after);
}

struct FrameCase {
  const char* name;
  std::string text;
  const char* read;
};

const FrameCase kFrames[] = {
    {"parse_json: 1 MiB of digits", filled("", "1", ""), "parse_json(t)"},
    {"parse_json: 0.111... (1 MiB)", filled("0.", "1", ""), "parse_json(t)"},
    {"parse_json: 1 MiB of blanks, then 0", filled("", " ", "0"), "parse_json(t)"},
    {"parse_json: a string of 1 MiB", filled("\"", "a", "\""), "parse_json(t)"},
    {"parse_json: a string of 1 MiB of \\n", filled("\"", "\\n", "\""), "parse_json(t)"},
    {"parse_json: a string of 1 MiB of \\u00e9", filled("\"", "\\u00e9", "\""), "parse_json(t)"},
    {"parse_json: a string of 1 MiB of é", filled("\"", "é", "\""), "parse_json(t)"},
    {"parse_json: an unfinished string of 1 MiB", filled("\"", "a", ""), "parse_json(t)"},
    {"parse_json: a string of 1 MiB, a bad escape", filled("\"", "a", "\\q\""), "parse_json(t)"},
    {"parse_json: [0,0,...] (1 MiB)", filled("[", "0,", "0]"), "parse_json(t)"},
    {"parse_json: [1e5,...] (1 MiB)", filled("[", "1e5,", "0]"), "parse_json(t)"},
    {"eval: 1 MiB of digits", filled("", "1", ""), "eval(t)"},
    {"eval: 0.111... (1 MiB)", filled("0.", "1", ""), "eval(t)"},
    {"eval: 1e1111... (1 MiB)", filled("1e", "1", ""), "eval(t)"},
    {"eval: 0x111... (1 MiB)", filled("0x", "1", ""), "eval(t)"},
    {"eval: 1___... (1 MiB)", filled("1", "_", ""), "eval(t)"},
    {"eval: a string literal of 1 MiB", filled("\"", "a", "\""), "eval(t)"},
    {"eval: a string literal of 1 MiB of \\t", filled("\"", "\\t", "\""), "eval(t)"},
    {"eval: a string literal of 1 MiB of é", filled("\"", "é", "\""), "eval(t)"},
    {"eval: a string literal of 1 MiB of \\u00e9", filled("\"", "\\u00e9", "\""), "eval(t)"},
    {"eval: an unfinished string of 1 MiB", filled("\"", "a", ""), "eval(t)"},
    {"eval: a raw string of 1 MiB", filled("#\"", "a", "\"#"), "eval(t)"},
    {"eval: a back-tick string of 1 MiB", filled("`", "a", "`"), "eval(t)"},
    {"eval: 'a then 1 MiB", filled("'a", "b", ""), "eval(t)"},
    {"eval: an identifier of 1 MiB", filled("", "a", ""), "eval(t)"},
    {"eval: 1 MiB of blanks", filled("", " ", "0"), "eval(t)"},
    {"eval: 1 MiB of line feeds", filled("", "\n", "0"), "eval(t)"},
    {"eval: a comment of 1 MiB", filled("//", "a", ""), "eval(t)"},
    {"eval: a comment of 1 MiB of é", filled("//", "é", ""), "eval(t)"},
    {"eval: a block comment of 1 MiB of */", filled("/*", "*", "*/"), "eval(t)"},
    {"eval: 1 MiB of #", filled("", "#", ""), "eval(t)"},
    {"eval: 1;1;1;... (1 MiB)", filled("if false {", "1;", "}"), "eval(t)"},
    {"eval: [1,1,...] (1 MiB)", filled("if false { [", "1,", "] }"), "eval(t)"},
};

struct CompileCase {
  const char* name;
  const char* before;
  char fill;
  const char* after;
};

constexpr std::size_t kSourceBytes = 64u << 20;

constexpr CompileCase kCompiles[] = {
    {"compile: 'a then 64 MiB on its line", "let x = 'a", 'b', ""},
    {"compile: a string literal of 64 MiB", "let x = \"", 'a', "\";"},
    {"compile: a number of 64 MiB", "let x = ", '1', ";"},
    {"compile: 0.111... of 64 MiB", "let x = 0.", '1', ";"},
    {"compile: an identifier of 64 MiB", "let x = ", 'a', ";"},
    {"compile: 64 MiB of blanks", "let x = 1;", ' ', ""},
    {"compile: 64 MiB of #", "", '#', ""},
};

}  // namespace

int main(int argc, char** argv) {
  const std::string filter = argc > 1 ? argv[1] : "";
  measure("baseline", [] { return std::string("ok"); });
  for (const FrameCase& c : kFrames) {
    if (std::string(c.name).find(filter) == std::string::npos) continue;
    measure(c.name, [&] { return frame(c.text, c.read); });
  }
  // What making a 64 MiB source takes, of the compile cases' time and peak.
  if (std::string("no compile").find(filter) != std::string::npos) {
    measure("no compile: a source of 64 MiB made", [] {
      const std::string source = "let x = 1;" + std::string(kSourceBytes, ' ');
      return std::to_string(source.size()) + " bytes";
    });
  }
  for (const CompileCase& c : kCompiles) {
    if (std::string(c.name).find(filter) == std::string::npos) continue;
    measure(c.name, [&] { return compile(c.before + std::string(kSourceBytes, c.fill) + c.after); });
  }
  return 0;
}
