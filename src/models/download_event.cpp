/*
 * Builds download events and turns them into the "download-event" payload, either as a Json value
 * or as text written byte by byte in the same compact form. The text form is what is handed to the
 * host's event sink. Each factory sets the type, task id, sequence number and session epoch; only
 * progress, failed and paused events carry further fields.
 */
#include "models/download_event.h"

#include <charconv>

#include "json/json_write.h"

namespace brisel {

using T = DownloadEvent::Type;

DownloadEvent DownloadEvent::progress(std::string id, uint64_t downloaded, uint64_t total,
                                      uint64_t speed, std::optional<uint64_t> eta, uint64_t seq,
                                      uint64_t epoch) {
  DownloadEvent e;
  e.type = T::Progress;
  e.task_id = std::move(id);
  e.downloaded = downloaded;
  e.total = total;
  e.speed = speed;
  e.eta_secs = eta;
  e.event_seq = seq;
  e.session_epoch = epoch;
  return e;
}

// Shared by the factories whose event carries nothing beyond id, sequence and epoch; every other
// field keeps its default (zero, empty, no eta).
static DownloadEvent simple(T type, std::string id, uint64_t seq, uint64_t epoch) {
  DownloadEvent e;
  e.type = type;
  e.task_id = std::move(id);
  e.event_seq = seq;
  e.session_epoch = epoch;
  return e;
}

DownloadEvent DownloadEvent::verifying(std::string id, uint64_t seq, uint64_t epoch) {
  return simple(T::Verifying, std::move(id), seq, epoch);
}
DownloadEvent DownloadEvent::completed(std::string id, uint64_t seq, uint64_t epoch) {
  return simple(T::Completed, std::move(id), seq, epoch);
}
DownloadEvent DownloadEvent::cancelled(std::string id, uint64_t seq, uint64_t epoch) {
  return simple(T::Cancelled, std::move(id), seq, epoch);
}
DownloadEvent DownloadEvent::failed(std::string id, std::string error, uint64_t seq,
                                    uint64_t epoch) {
  auto e = simple(T::Failed, std::move(id), seq, epoch);
  e.error = std::move(error);
  return e;
}
DownloadEvent DownloadEvent::paused(std::string id, uint64_t downloaded, uint64_t seq,
                                    uint64_t epoch) {
  auto e = simple(T::Paused, std::move(id), seq, epoch);
  e.downloaded = downloaded;
  return e;
}

Json download_event_json(const DownloadEvent& e) {
  // Indexed by the Type value, so this order must stay that of the enum: Progress, Verifying,
  // Completed, Failed, Paused, Cancelled.
  static const char* names[] = {"progress", "verifying", "completed",
                                "failed",   "paused",    "cancelled"};
  Json o = Json::object();
  o["type"] = names[static_cast<int>(e.type)];
  o["task_id"] = e.task_id;
  switch (e.type) {
    case T::Progress:
      o["downloaded"] = e.downloaded;
      o["total"] = e.total;
      o["speed"] = e.speed;
      // A missing eta is written as null rather than left out, so every progress event has the
      // same keys.
      o["eta_secs"] = e.eta_secs ? Json(*e.eta_secs) : Json(nullptr);
      break;
    case T::Failed:
      o["error"] = e.error;
      break;
    case T::Paused:
      o["downloaded"] = e.downloaded;
      break;
    default:
      break;
  }
  // Sequence and epoch close every event, whatever its type.
  o["event_seq"] = e.event_seq;
  o["session_epoch"] = e.session_epoch;
  return o;
}

namespace {

void add_number(std::string& out, const char* key, uint64_t v) {
  out += key;
  // The 20 digits of the largest uint64_t fit in 24 bytes, so to_chars cannot run out of room and
  // its error code is not checked.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  (void)ec;
  out.append(buf, end);
}

}  // namespace

// Written straight as text (the same bytes as the value's compact form): a batch of thousands
// of small files pushes several events a file.
std::string download_event_text(const DownloadEvent& e) {
  // Each entry opens the object with its "type" member, in the same enum order as
  // download_event_json's table.
  static const char* names[] = {"{\"type\":\"progress\"",  "{\"type\":\"verifying\"",
                                "{\"type\":\"completed\"", "{\"type\":\"failed\"",
                                "{\"type\":\"paused\"",    "{\"type\":\"cancelled\""};
  std::string out;
  // Only an estimate: the raw id and error plus room for keys and numbers; escapes or a long
  // progress event let the string grow past it.
  out.reserve(160 + e.task_id.size() + e.error.size());
  out += names[static_cast<int>(e.type)];
  out += ",\"task_id\":";
  append_json_string(out, e.task_id);
  switch (e.type) {
    case T::Progress:
      add_number(out, ",\"downloaded\":", e.downloaded);
      add_number(out, ",\"total\":", e.total);
      add_number(out, ",\"speed\":", e.speed);
      // Null for a missing eta, as in the Json form, so both forms give identical bytes.
      if (e.eta_secs)
        add_number(out, ",\"eta_secs\":", *e.eta_secs);
      else
        out += ",\"eta_secs\":null";
      break;
    case T::Failed:
      out += ",\"error\":";
      append_json_string(out, e.error);
      break;
    case T::Paused:
      add_number(out, ",\"downloaded\":", e.downloaded);
      break;
    default:
      break;
  }
  add_number(out, ",\"event_seq\":", e.event_seq);
  add_number(out, ",\"session_epoch\":", e.session_epoch);
  out += '}';
  return out;
}

std::optional<std::string> emit_download_event(const AppHandle& app, const DownloadEvent& e) {
  // Without an event sink, nothing is written and the text "no event sink" is returned as the
  // error.
  if (!app.events) return std::string("no event sink");
  return app.events->emit_text(kDownloadEventName, download_event_text(e));
}

// For callers that do not act on a failed emit: the host's error is dropped.
void emit_download_event_quiet(const AppHandle& app, const DownloadEvent& e) {
  (void)emit_download_event(app, e);
}

}  // namespace brisel
