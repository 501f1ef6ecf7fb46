// What a transfer takes from the head of the server's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "net/http_types.h"

namespace brisel::engine {

// A Content-Length value: "digits only, an optional leading '+'", fitting 64 bits.
std::optional<uint64_t> parse_content_length(const std::string& v);

// A 206 answer is taken only as the rest of the file from the offset asked for: its
// Content-Range must start there and run to the end of a file of `total` bytes, and a length
// it announces must be that of the range. Anything else would put bytes at the wrong place
// (a gap, or the file's start missing) with nothing to tell later. Answers what is wrong.
std::optional<std::string> partial_answer_fault(const net::ResponseHead& head, bool ranged,
                                                uint64_t offset, uint64_t total);

// The answer's ETag as it stands, weak ("W/" before the quoted text) or strong.
std::optional<std::string> entity_tag(const net::ResponseHead& head);

// What names the version of the file an answer carries, kept with the bytes held: its ETag
// (weak or strong), else its Last-Modified; nothing for neither, or a value that is not one
// short line of visible ASCII.
std::optional<std::string> file_validator(const net::ResponseHead& head);

// The If-Range a resume sends for the version kept: HTTP takes a strong tag or a date only.
std::optional<std::string> if_range_value(const std::optional<std::string>& validator);

// Whether a 206 to a resume names the version `kept` (a file_validator) that the bytes held
// are of. A kept strong tag is named only by that strong tag (what the If-Range sent asked
// for); a kept weak tag by the same quoted tag, weak or strong (the weak comparison: no
// If-Range went out); a kept date by the same Last-Modified, whatever tag stands beside it.
// An answer that names no version, or names it only the other way, does not name the one kept.
bool names_version_kept(const std::string& kept, const net::ResponseHead& head);

}  // namespace brisel::engine
