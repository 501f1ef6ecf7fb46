/*
 * Runs the page's commands: invoke looks a name up in the table filled by add and either runs its
 * body at once or hands it to the runtime's executor as a blocking task. Each body reads its
 * arguments through Args, which keeps the first failure as the rejection text. run_body turns an
 * exception thrown by a body into a failure result, so each invoke that finds its command settles
 * it through the responder once.
 */
#include "commands/dispatcher.h"

#include <fmt/format.h>

#include "support/async.h"

namespace brisel {

// Follows serde's wording, e.g. 5 gives "integer `5`"; floats and strings go through dump() so the
// text shows them as JSON.
std::string json_unexpected(const SortedJson& v) {
  switch (v.type()) {
    case SortedJson::value_t::null:
      return "null";
    case SortedJson::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case SortedJson::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case SortedJson::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case SortedJson::value_t::number_float:
      return fmt::format("floating point `{}`", v.dump());
    case SortedJson::value_t::string:
      return fmt::format("string {}", v.dump());
    case SortedJson::value_t::array:
      return "sequence";
    case SortedJson::value_t::object:
      return "map";
    default:
      return "value";
  }
}

const SortedJson* Args::lookup(const char* key) {
  // A non-object argument value is treated as having no keys.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

void Args::reject(const char* key, const std::string& reason) {
  // Only the first rejection is kept, so the message names the earliest bad key.
  if (!error_)
    error_ = fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

bool Args::value(const char* key, const SortedJson*& out) {
  if (error_) return false;
  out = lookup(key);
  if (!out) {
    // The reason repeats command and key, e.g. "invalid args `path` for command `open_file`:
    // command open_file missing required key path".
    reject(key, fmt::format("command {} missing required key {}", command_, key));
    return false;
  }
  return true;
}

bool Args::text(const char* key, std::string& out) {
  const SortedJson* v = nullptr;
  if (!value(key, v)) return false;
  if (!v->is_string()) {
    reject(key, fmt::format("invalid type: {}, expected a string", json_unexpected(*v)));
    return false;
  }
  out = v->get<std::string>();
  return true;
}

bool Args::optional_text(const char* key, std::optional<std::string>& out) {
  if (error_) return false;
  const SortedJson* v = lookup(key);
  if (!v || v->is_null()) {
    out.reset();
    return true;
  }
  if (!v->is_string()) {
    reject(key, fmt::format("invalid type: {}, expected a string", json_unexpected(*v)));
    return false;
  }
  out = v->get<std::string>();
  return true;
}

bool Args::text_list(const char* key, std::vector<std::string>& out) {
  const SortedJson* v = nullptr;
  if (!value(key, v)) return false;
  if (!v->is_array()) {
    reject(key, fmt::format("invalid type: {}, expected a sequence", json_unexpected(*v)));
    return false;
  }
  // Cleared first; on a non-string element `out` keeps the strings read before it.
  out.clear();
  for (auto& e : *v) {
    if (!e.is_string()) {
      reject(key, fmt::format("invalid type: {}, expected a string", json_unexpected(e)));
      return false;
    }
    out.push_back(e.get<std::string>());
  }
  return true;
}

bool Args::optional_text_list(const char* key, std::optional<std::vector<std::string>>& out) {
  // Reset first so `out` is empty on every failure path as well.
  out.reset();
  if (error_) return false;
  const SortedJson* v = lookup(key);
  if (!v || v->is_null()) return true;
  std::vector<std::string> list;
  // Re-reads the key through text_list, so type errors are worded as for a required list.
  if (!text_list(key, list)) return false;
  out = std::move(list);
  return true;
}

// A body that throws still settles its call, with the exception's text.
static CommandResult run_body(const CommandBody& body, const SortedJson& args,
                              const std::string& name, CommandContext& ctx) {
  Args a(args, name);
  try {
    return body(a, ctx);
  } catch (const std::exception& e) {
    return CommandResult::failure(e.what());
  } catch (...) {
    return CommandResult::failure("internal error");
  }
}

Dispatcher::Dispatcher(queue::DownloadRuntime runtime, AppHandle app)
    : ctx_{std::move(runtime), app} {}

void Dispatcher::add(const std::string& name, RunsOn runs, CommandBody body) {
  // operator[] replaces an entry of the same name.
  table_[name] = CommandSpec{runs, std::move(body)};
}

std::string Dispatcher::not_found_text(const std::string& name) {
  return fmt::format("Command {} not found", name);
}

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  // Names come out in the map's sorted order.
  for (auto& [name, spec] : table_) out.push_back(name);
  return out;
}

bool Dispatcher::invoke(const std::string& name, SortedJson args, Responder respond) {
  auto it = table_.find(name);
  if (it == table_.end()) return false;
  const CommandSpec& spec = it->second;
  // Dispatcher commands run on the caller's thread and respond before invoke returns.
  if (spec.runs == RunsOn::Dispatcher) {
    respond(run_body(spec.body, args, name, ctx_));
    return true;
  }
  // The task owns copies of everything it needs; the dispatcher keeps no handle to it.
  ctx_.runtime.executor->spawn_blocking(
      [body = spec.body, args = std::move(args), name, ctx = ctx_,
       respond = std::move(respond)]() mutable { respond(run_body(body, args, name, ctx)); });
  // Returns once the task is queued; the answer arrives later through respond.
  return true;
}

}  // namespace brisel
