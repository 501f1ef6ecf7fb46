#include "net/url_text.h"

#include "net/curl_url.h"
#include "net/url.h"

namespace brisel::net {

std::string without_userinfo(std::string_view url) {
  if (url.find('@') == std::string_view::npos) return std::string(url);
  UrlHandle u(curl_url());
  if (!u) return std::string(kUnreadableAddress);
  const std::string encoded = browser_encode(url);
  if (curl_url_set(u.get(), CURLUPART_URL, encoded.c_str(), 0) != CURLUE_OK)
    return std::string(kUnreadableAddress);
  curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_OPTIONS, nullptr, 0);
  CurlText out;
  if (curl_url_get(u.get(), CURLUPART_URL, &out.p, 0) != CURLUE_OK)
    return std::string(kUnreadableAddress);
  return out.p;
}

}  // namespace brisel::net
