/*
 * Header fields are kept as a vector of name/value pairs searched front to back with same_name, so
 * lookups are a linear scan and repeated names stay in arrival order.
 */
#include "net/http_types.h"

#include <fmt/format.h>

#include "net/http_header_rules.h"
#include "net/url_text.h"

namespace brisel::net {

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

// A continuation with no field before it is dropped; otherwise it joins the last value after one
// space.
void Headers::extend_last(std::string_view more) {
  if (fields_.empty()) return;
  fields_.back().second += ' ';
  fields_.back().second += more;
}

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [n, v] : fields_)
    if (same_name(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : fields_)
    if (same_name(n, name)) out.emplace_back(v);
  return out;
}

// The address goes through without_userinfo before it is placed in the text.
std::string body_decode_error_text(std::string_view url, std::string_view cause) {
  return fmt::format("the response body from {} could not be decoded: {}", without_userinfo(url),
                     cause);
}

}  // namespace brisel::net
