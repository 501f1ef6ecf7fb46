// The one door from the page to the native side: 22 named commands with JSON arguments.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "queue/runtime.h"
#include "support/host.h"

namespace brisel {

// The answer of one call: a JSON value or one rejection text.
struct CommandResult {
  bool ok = true;
  Json value;         // when ok and `text` is empty
  std::string error;  // when !ok
  // When ok: the answer already written as compact JSON text, in place of `value`. Large
  // answers (listings, scans) are written once, without a tree of values in between; calls
  // that answer the same text share it.
  std::shared_ptr<const std::string> text;

  static CommandResult success(Json v = nullptr) { return {true, std::move(v), {}, {}}; }
  static CommandResult success_text(std::string json) {
    return success_text(std::make_shared<const std::string>(std::move(json)));
  }
  static CommandResult success_text(std::shared_ptr<const std::string> json) {
    return {true, nullptr, {}, std::move(json)};
  }
  static CommandResult failure(std::string text) { return {false, nullptr, std::move(text), {}}; }
};

// Settles the page's call; the dispatcher calls it exactly once.
using Responder = std::function<void(CommandResult)>;

// Reads a command's arguments in order; the first failure is kept and later reads do nothing.
class Args {
 public:
  Args(const SortedJson& args, std::string command) : args_(args), command_(std::move(command)) {}

  bool text(const char* key, std::string& out);
  bool optional_text(const char* key, std::optional<std::string>& out);
  bool text_list(const char* key, std::vector<std::string>& out);
  // Missing or null leaves `out` unset.
  bool optional_text_list(const char* key, std::optional<std::vector<std::string>>& out);
  // The raw value of a required key (for records such as the list of files).
  bool value(const char* key, const SortedJson*& out);

  bool failed() const { return error_.has_value(); }
  // "invalid args `key` for command `cmd`: reason"
  CommandResult failure() const { return CommandResult::failure(*error_); }
  // Records a type mismatch found by a command's own record reader.
  void reject(const char* key, const std::string& reason);
  const std::string& command() const { return command_; }

 private:
  const SortedJson* lookup(const char* key);
  const SortedJson& args_;
  std::string command_;
  std::optional<std::string> error_;
};

// serde-style description of a JSON value's kind: "integer `5`", "string \"x\"", "null"...
std::string json_unexpected(const SortedJson& v);

struct CommandContext {
  queue::DownloadRuntime runtime;
  AppHandle app;
};

enum class RunsOn { Dispatcher, Task };

using CommandBody = std::function<CommandResult(Args&, CommandContext&)>;

struct CommandSpec {
  RunsOn runs;
  CommandBody body;
};

class Dispatcher {
 public:
  Dispatcher(queue::DownloadRuntime runtime, AppHandle app);
  // Adds or replaces a command of the table.
  void add(const std::string& name, RunsOn runs, CommandBody body);
  // False when `name` is not a command; otherwise `respond` is called exactly once, before
  // return for dispatcher commands and later, from a task, for the others.
  // `args` moves into a task's body, a large batch's included, without a copy.
  bool invoke(const std::string& name, SortedJson args, Responder respond);
  // The shell's text for an unknown command.
  static std::string not_found_text(const std::string& name);
  std::vector<std::string> names() const;
  const queue::DownloadRuntime& runtime() const { return ctx_.runtime; }
  const AppHandle& app() const { return ctx_.app; }

 private:
  CommandContext ctx_;
  std::map<std::string, CommandSpec> table_;
};

}  // namespace brisel
