#include "engine/served_file.h"

#include <fmt/format.h>

#include "engine/task_table.h"
#include "net/url_text.h"

namespace brisel::engine {

namespace {

AnswerVerdict refused(AppError e) {
  return {AnswerVerdict::Kind::Refused, {}, std::move(e)};
}

}  // namespace

AnswerVerdict ServedFile::check(const net::ResponseHead& head, bool ranged, uint64_t offset,
                                const std::string& url) const {
  using Kind = AnswerVerdict::Kind;
  const long status = head.status;
  if (status == 429) return {Kind::RateLimited, {}, {}};
  if (status == 401 || status == 403 || status == 404)
    return refused(AppError::repo_not_found(
        fmt::format("Download failed: HTTP {} for {}", status, net::without_userinfo(url))));
  if (status == 200) return {Kind::Whole, {}, {}};
  if (status != 206)
    return refused(AppError::network(fmt::format("Unexpected HTTP status {}", status)));
  if (auto fault = partial_answer_fault(head, ranged, offset, total_size_))
    return {Kind::BadPartial, std::move(*fault), {}};
  // A 206 to a resume that does not name the version the bytes held are of (names another, or
  // none: a cache in between, a server that did not honour If-Range) may be the rest of
  // another file: only a version proved the same is continued.
  if (ranged && validator_ && !names_version_kept(*validator_, head))
    return {Kind::OtherVersion, {}, {}};
  return {Kind::Rest, {}, {}};
}

std::optional<AppError> ServedFile::take_first_answer(const net::ResponseHead& head) {
  if (auto e = take_announced_length(head)) return e;
  // The version these bytes are of; the same answer to a resume (its 206) keeps it.
  validator_ = file_validator(head);
  return std::nullopt;
}

std::optional<AppError> ServedFile::take_announced_length(const net::ResponseHead& head) {
  auto cl = head.headers.get("Content-Length");
  if (!cl) return std::nullopt;
  auto len = parse_content_length(std::string(*cl));
  if (!len) return std::nullopt;
  // Without a digest, a size the batch gave is all that tells the file listed from another: a
  // server (or the host it redirects to) that announces a different one is not serving it.
  // Otherwise the announced length is taken, within a bound (a file far larger than the one
  // asked for is not what the user chose to store), but never below the size asked for.
  const bool listed_size_holds = in_.expected_size != 0 && !in_.sha256_expected;
  if ((listed_size_holds && *len != in_.expected_size) || *len < in_.expected_size ||
      *len > EngineTiming::max_corrected_size(in_.expected_size))
    return AppError::download_failed(
        fmt::format("Server announced {} bytes for a file of {} bytes", *len, in_.expected_size));
  // The task's record holds total_size_ already: the same length needs no change to it.
  if (*len != total_size_ && set_total_size(in_.runtime, in_.task_id, *len)) total_size_ = *len;
  return std::nullopt;
}

PartMeta ServedFile::record(uint64_t downloaded) const {
  PartMeta meta = side_record(in_, total_size_, downloaded);
  meta.validator = validator_;
  return meta;
}

}  // namespace brisel::engine
