// What the core needs of its host (the desktop shell or the console). The host fills these in.
#pragma once

#include <optional>
#include <string>

#include "json/json.h"

namespace brisel {

// Pushes an event to the page's window "main". Must never wait (callers may hold the task
// table's write lock). Returns an error text when the host cannot hand the event over.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual std::optional<std::string> emit(const std::string& event, const Json& payload) = 0;
  // The same with the payload already written as compact JSON text; a host that sends text
  // on overrides it to skip building the value.
  // By value: the hosts' overrides keep the text.
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  virtual std::optional<std::string> emit_text(const std::string& event, std::string payload_json) {
    return emit(event, Json::parse(payload_json));
  }
};

// Opens paths and addresses with the system's default handler.
class Opener {
 public:
  virtual ~Opener() = default;
  // `target` is a local file or folder path; returns an error text on failure.
  virtual std::optional<std::string> open(const std::string& target) = 0;
};

// The application itself: ending it and moving its window.
class AppControl {
 public:
  virtual ~AppControl() = default;
  virtual void exit(int code) = 0;
  // Starts the window system's own move of the calling window; an error text on failure.
  virtual std::optional<std::string> start_window_drag() = 0;
};

// The application handle that commands receive.
struct AppHandle {
  EventSink* events = nullptr;
  Opener* opener = nullptr;
  AppControl* control = nullptr;
};

}  // namespace brisel
