#include "net/proxy_address.h"

#include <cctype>
#include <charconv>
#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "net/curl_url.h"
#include "net/url.h"

namespace brisel::net {

namespace {

bool known_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "socks4" || s == "socks4a" || s == "socks5" ||
         s == "socks5h";
}

// libcurl's reading of `text`, or its reason.
Expected<UrlHandle, CURLUcode> parse(const std::string& text) {
  UrlHandle u(curl_url());
  if (!u) return unexpected(CURLUE_OUT_OF_MEMORY);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return unexpected(rc);
  return u;
}

std::optional<std::string> part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  CurlText t;
  if (curl_url_get(u, which, &t.p, flags) != CURLUE_OK || !t.p) return std::nullopt;
  return std::string(t.p);
}

}  // namespace

std::string ProxyAddress::origin() const {
  return fmt::format("{}://{}:{}", scheme, host, port);
}

Expected<ProxyAddress, std::string> read_proxy_address(std::string_view text) {
  std::string escaped = escape_userinfo_at(text);
  auto u = parse(escaped);
  // No scheme (libcurl then finds none, or no "//" after what it takes for one): the proxy
  // environment's "host:port", which the transfer library reads as an HTTP proxy.
  if (!u && (u.error() == CURLUE_BAD_SCHEME || u.error() == CURLUE_BAD_SLASHES)) {
    if (auto again = parse(escape_userinfo_at("http://" + std::string(text)))) u = std::move(again);
  }
  if (!u) return unexpected(std::string(curl_url_strerror(u.error())));
  CURLU* url = u->get();
  ProxyAddress a;
  a.scheme = part(url, CURLUPART_SCHEME).value_or("");
  for (auto& c : a.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!known_scheme(a.scheme))
    return unexpected(fmt::format("unsupported proxy scheme '{}'", a.scheme));
  a.host = part(url, CURLUPART_HOST).value_or("");
  if (a.host.empty()) return unexpected(std::string("no host"));
  if (auto zone = part(url, CURLUPART_ZONEID); zone && a.host.ends_with(']'))
    a.host.insert(a.host.size() - 1, "%25" + *zone);
  if (part(url, CURLUPART_PATH).value_or("/") != "/" || part(url, CURLUPART_QUERY) ||
      part(url, CURLUPART_FRAGMENT))
    return unexpected(std::string(
        "text after the host and port (a \"/\", \"?\" or \"#\" in a user name or password is "
        "written %2F, %3F or %23)"));
  if (auto port = part(url, CURLUPART_PORT)) {
    std::from_chars(port->data(), port->data() + port->size(), a.port);
    if (a.port <= 0) return unexpected(std::string("port 0"));
  } else {
    a.port = a.scheme == "https" ? 443 : 1080;
  }
  a.user = part(url, CURLUPART_USER, CURLU_URLDECODE);
  a.password = part(url, CURLUPART_PASSWORD, CURLU_URLDECODE);
  return a;
}

std::string shown_proxy(std::string_view text) {
  if (auto a = read_proxy_address(text)) return a->origin();
  if (text.find('@') == std::string_view::npos) return std::string(text);
  return "(a proxy address that cannot be read)";
}

}  // namespace brisel::net
