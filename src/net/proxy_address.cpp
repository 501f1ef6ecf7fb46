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

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

constexpr const char* kEscapes =
    "(a \"/\", \"?\" or \"#\" in a user name or password is written %2F, %3F or %23)";

// Where the one reading of the authority and libcurl's would part: libcurl takes no "\\" for
// the end of a host, and ends the authority at the first "/", "?" or "#" whatever follows.
std::optional<std::string> reading_fault(std::string_view text, const AuthorityBounds& a) {
  if (text.find('\0') != std::string_view::npos)
    return "a NUL character";  // libcurl would read the text up to it only
  if (text.substr(a.scheme_end, a.begin - a.scheme_end).find('\\') != std::string_view::npos)
    return "a \"\\\" after the scheme (it is written \"//\")";
  if (a.end == text.size()) return std::nullopt;
  const std::string_view after = text.substr(a.end);
  // libcurl does not end the host at "\\" and reads on to the first "/", "?" or "#"; an "@" in
  // that stretch would make it connect to whatever follows the "@".
  if (text[a.end] == '\\') {
    const std::string_view curl_rest = after.substr(0, after.find_first_of("/?#"));
    if (curl_rest.find('@') != std::string_view::npos)
      return "a raw \"\\\" before an \"@\" (a \"\\\" in a user name or password is written %5C)";
    return "a \"\\\" after the host";
  }
  // An "@" after the character where the authority ended can only be a raw one inside a user name
  // or password, and there the two readings would disagree.
  if (after.find('@') != std::string_view::npos)
    return fmt::format("a raw \"{}\" before an \"@\" {}", text[a.end], kEscapes);
  return std::nullopt;
}

std::string curl_fault(CURLUcode rc) {
  // libcurl's text has the port between 0 and 65535, and a port 0 is none.
  if (rc == CURLUE_BAD_PORT_NUMBER) return "the port is not a number from 1 to 65535";
  return curl_url_strerror(rc);
}

// libcurl's reading of `text`, or its reason.
Expected<UrlHandle, CURLUcode> parse(const std::string& text) {
  UrlHandle u(curl_url());
  if (!u) return unexpected(CURLUE_OUT_OF_MEMORY);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return unexpected(rc);
  return u;
}

// A part libcurl cannot give, or gives as null, comes back as nullopt, so a missing port, user or
// query reads as absent.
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
  auto bounds = authority_bounds(text);
  // No scheme of its own: the proxy environment's "host:port", which the transfer library
  // reads as an HTTP proxy.
  std::string with_scheme;
  if (!bounds) {
    with_scheme = "http://" + std::string(text);
    text = with_scheme;
    // The bounds are computed again on the prefixed text so that they index into `text` as it now
    // stands.
    bounds = authority_bounds(text);
  }
  ProxyAddress a;
  a.scheme = lower(text.substr(0, bounds->scheme_end - 1));
  if (!known_scheme(a.scheme))
    return unexpected(fmt::format("unsupported proxy scheme '{}'", a.scheme));
  if (auto fault = reading_fault(text, *bounds)) return unexpected(std::move(*fault));

  auto u = parse(escape_userinfo_at(text));
  if (!u) return unexpected(curl_fault(u.error()));
  CURLU* url = u->get();
  a.host = part(url, CURLUPART_HOST).value_or("");
  if (a.host.empty()) return unexpected(std::string("no host"));
  // The IPv6 zone goes back inside the brackets, percent-encoded: host "[fe80::1]" with zone
  // "eth0" becomes "[fe80::1%25eth0]".
  if (auto zone = part(url, CURLUPART_ZONEID); zone && a.host.ends_with(']'))
    a.host.insert(a.host.size() - 1, "%25" + *zone);
  // Only an absent path or a lone "/" is allowed, and no query or fragment.
  if (part(url, CURLUPART_PATH).value_or("/") != "/" || part(url, CURLUPART_QUERY) ||
      part(url, CURLUPART_FRAGMENT))
    return unexpected(fmt::format("text after the host and port {}", kEscapes));
  if (auto port = part(url, CURLUPART_PORT)) {
    std::from_chars(port->data(), port->data() + port->size(), a.port);
    if (a.port <= 0) return unexpected(std::string("port 0"));
  } else {
    // With no port given, https gets 443 and every other scheme, http included, gets 1080.
    a.port = a.scheme == "https" ? 443 : 1080;
  }
  a.user = part(url, CURLUPART_USER, CURLU_URLDECODE);
  a.password = part(url, CURLUPART_PASSWORD, CURLU_URLDECODE);
  return a;
}

std::string shown_proxy(std::string_view text) {
  if (auto a = read_proxy_address(text)) return a->origin();
  // An unreadable text is shown as it is only when it has no "@", because an "@" may mean a user
  // part that holds a password.
  if (text.find('@') == std::string_view::npos) return std::string(text);
  return "(a proxy address that cannot be read)";
}

}  // namespace brisel::net
