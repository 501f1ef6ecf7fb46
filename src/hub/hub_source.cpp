#include "hub/hub_source.h"

#include "support/env.h"

namespace brisel::net {

namespace {

std::string_view without_final_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace

std::string hub_base() {
  auto configured = env::get("HF_ENDPOINT");
  return std::string(without_final_slashes(configured ? *configured : kPublicHub));
}

bool names_public_hub(std::string_view address) {
  return without_final_slashes(address) == kPublicHub;
}

std::string source_base(const std::optional<std::string>& mirror_url) {
  // Read as every request address is (net/url.h): its host is the host libcurl connects to.
  if (!mirror_url || names_public_hub(*mirror_url)) return hub_base();
  return *mirror_url;
}

}  // namespace brisel::net
