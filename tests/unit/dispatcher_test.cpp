/*
 * Tests the command dispatcher with a three-command table built here, plus the program's own table
 * from make_dispatcher. A command is found by its exact name, reads its arguments through Args,
 * and answers through the callback given to invoke. Each handler chains its reads with ||, so the
 * first key that fails stops the reading, and a.failure() turns it into the error text. call()
 * turns that callback into a blocking result, whether the handler answers inline or later from a
 * task.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <future>

#include "lib/command_table.h"

namespace brisel {
namespace {

// The one dispatcher serves commands that run inline (RunsOn::Dispatcher) and commands that run as
// tasks (RunsOn::Task). A handler that returns a.failure() at the first failing read never checks
// the keys after it.
Dispatcher make_test_dispatcher() {
  Dispatcher d(queue::DownloadRuntime::create(net::HttpClient()), AppHandle{});
  d.add("fetch_repo_files", RunsOn::Task, [](Args& a, CommandContext&) {
    std::string repo;
    std::optional<std::string> mirror, token;
    if (!a.text("repoId", repo) || !a.optional_text("mirrorUrl", mirror) ||
        !a.optional_text("token", token))
      return a.failure();
    return CommandResult::success(
        Json{{"repo", repo}, {"mirror", mirror ? Json(*mirror) : Json()}});
  });
  d.add("get_setting", RunsOn::Dispatcher, [](Args& a, CommandContext&) {
    std::string key;
    if (!a.text("key", key)) return a.failure();
    return CommandResult::success(key);
  });
  d.add("delete_models", RunsOn::Task, [](Args& a, CommandContext&) {
    std::vector<std::string> paths;
    if (!a.text_list("paths", paths)) return a.failure();
    return CommandResult::success(paths.size());
  });
  return d;
}

// invoke returns true only when the name is in the table, so the EXPECT also checks the lookup.
// get() blocks until the callback sets the promise, which works both for inline answers and for
// answers from another thread.
CommandResult call(Dispatcher& d, const std::string& name, const SortedJson& args) {
  std::promise<CommandResult> p;
  EXPECT_TRUE(d.invoke(name, args, [&](CommandResult r) { p.set_value(std::move(r)); }));
  return p.get_future().get();
}

TEST(Dispatcher, UnknownAndCaseDifferentNamesAreNotTaken) {
  auto d = make_test_dispatcher();
  // Lookup is case-sensitive: the callback here must never run, and invoke returning false leaves
  // the caller to report not_found_text.
  EXPECT_FALSE(d.invoke("Get_Setting", SortedJson::object(), [](CommandResult) { FAIL(); }));
  EXPECT_EQ(Dispatcher::not_found_text("Get_Setting"), "Command Get_Setting not found");
}

// The third case sends two bad keys (repoId 7, mirrorUrl 5), but only repoId is named, because the
// || chain stops there. A null for an optional key and an unknown key are both accepted, while a
// null for required text is not.
TEST(Dispatcher, ArgumentRejections) {
  auto d = make_test_dispatcher();
  struct Case {
    const char* cmd;
    SortedJson args;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"fetch_repo_files", SortedJson::object(),
       "invalid args `repoId` for command `fetch_repo_files`: command fetch_repo_files missing "
       "required key repoId"},
      {"fetch_repo_files",
       {{"repoId", "a/b"}, {"mirrorUrl", 5}},
       "invalid args `mirrorUrl` for command `fetch_repo_files`: invalid type: integer `5`, "
       "expected a string"},
      {"fetch_repo_files",
       {{"repoId", 7}, {"mirrorUrl", 5}},
       "invalid args `repoId` for command `fetch_repo_files`: invalid type: integer `7`, "
       "expected a string"},
      {"fetch_repo_files", {{"repoId", "a/b"}, {"mirrorUrl", nullptr}, {"extra", 1}}, nullptr},
      {"get_setting",
       {{"key", nullptr}},
       "invalid args `key` for command `get_setting`: invalid type: null, expected a string"},
      {"delete_models",
       {{"paths", "x"}},
       "invalid args `paths` for command `delete_models`: invalid type: string \"x\", expected "
       "a sequence"},
      {"delete_models",
       {{"paths", {"a", 1}}},
       "invalid args `paths` for command `delete_models`: invalid type: integer `1`, expected "
       "a string"},
  };
  for (auto& c : cases) {
    auto r = call(d, c.cmd, c.args);
    if (c.error) {
      EXPECT_FALSE(r.ok) << c.args.dump();
      EXPECT_EQ(r.error, c.error);
    } else {
      EXPECT_TRUE(r.ok) << r.error;
    }
  }
}

// A RunsOn::Dispatcher command answers inside invoke itself, so the flag is already set when
// invoke returns.
TEST(Dispatcher, InlineCommandsAnswerBeforeReturning) {
  auto d = make_test_dispatcher();
  bool answered = false;
  d.invoke("get_setting", {{"key", "downloadDir"}}, [&](CommandResult r) {
    answered = true;
    EXPECT_EQ(r.value, "downloadDir");
  });
  EXPECT_TRUE(answered);
}

// With an empty AppHandle, start_window_drag is found but fails with "No window".
TEST(Dispatcher, ProgramTableHasTheAppCommands) {
  auto d = make_dispatcher(queue::DownloadRuntime::create(net::HttpClient()), AppHandle{});
  auto names = d->names();
  EXPECT_NE(std::find(names.begin(), names.end(), "exit_app"), names.end());
  auto r = call(*d, "start_window_drag", SortedJson::object());
  EXPECT_EQ(r.error, "No window");
}

}  // namespace
}  // namespace brisel
