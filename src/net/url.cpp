#include "net/url.h"

#include <cctype>
#include <cstdlib>
#include <memory>

#include <curl/curl.h>

#include "base/hex.h"
#include "net/curl_url.h"

namespace brisel::net {
namespace {

bool is_c0_or_space(unsigned char c) {
  return c <= 0x20;
}

// WHATWG path percent-encode set (C0 controls, space, ", #, <, >, ?, `, {, }, non-ASCII).
bool path_needs_encoding(unsigned char c) {
  return c < 0x20 || c > 0x7E || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' ||
         c == '{' || c == '}';
}

// Special-query percent-encode set (C0 controls, space, ", #, <, >, ', non-ASCII).
bool query_needs_encoding(unsigned char c) {
  return c < 0x20 || c > 0x7E || c == ' ' || c == '"' || c == '<' || c == '>' || c == '\'';
}

// Length of a leading "scheme:", or 0.
size_t scheme_length(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ':') return i + 1;
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

bool is_slash(char c) {
  return c == '/' || c == '\\';
}

// The last "@" of an authority ends its userinfo; one before it belongs to the user name or
// password (the URL standard's reading), written %40 so that libcurl, which ends the userinfo
// at the first "@", reads the same host.
std::string escape_inner_at(std::string_view authority) {
  const size_t last = authority.rfind('@');
  if (last == std::string_view::npos) return std::string(authority);
  std::string out;
  out.reserve(authority.size() + 8);
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '@' && i != last)
      out += "%40";
    else
      out += authority[i];
  }
  return out;
}

std::string curl_error(CURLUcode rc) {
  return curl_url_strerror(rc);
}

Expected<std::string, std::string> serialise(CURLU* u) {
  curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
  CurlText out;
  CURLUcode rc = curl_url_get(u, CURLUPART_URL, &out.p, 0);
  if (rc != CURLUE_OK) return unexpected(curl_error(rc));
  return std::string(out.p);
}

}  // namespace

std::string browser_encode(std::string_view in) {
  std::string s;
  s.reserve(in.size() + 16);
  for (char c : in)
    if (c != '\t' && c != '\n' && c != '\r') s.push_back(c);
  size_t b = 0, e = s.size();
  while (b < e && is_c0_or_space(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && is_c0_or_space(static_cast<unsigned char>(s[e - 1]))) --e;
  std::string_view v(s.data() + b, e - b);
  if (size_t hash = v.find('#'); hash != std::string_view::npos) v = v.substr(0, hash);

  std::string out;
  out.reserve(v.size() + 16);
  size_t pos = scheme_length(v);
  out.append(v.substr(0, pos));
  if (auto a = authority_bounds(v)) {  // the authority itself is left to libcurl (IDN, ports)
    out.append(a->begin - a->scheme_end, '/');
    out.append(escape_inner_at(v.substr(a->begin, a->end - a->begin)));
    pos = a->end;
  }
  bool in_query = false;
  for (; pos < v.size(); ++pos) {
    unsigned char c = static_cast<unsigned char>(v[pos]);
    if (!in_query && c == '?') {
      in_query = true;
      out.push_back('?');
    } else if (!in_query && c == '\\') {
      out.push_back('/');
    } else if (in_query ? query_needs_encoding(c) : path_needs_encoding(c)) {
      append_percent_escape(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::optional<AuthorityBounds> authority_bounds(std::string_view url) {
  const size_t scheme = scheme_length(url);
  if (scheme == 0 || url.size() < scheme + 2 || !is_slash(url[scheme]) ||
      !is_slash(url[scheme + 1]))
    return std::nullopt;
  AuthorityBounds a;
  a.scheme_end = scheme;
  a.begin = scheme + 2;
  while (a.begin < url.size() && is_slash(url[a.begin])) ++a.begin;
  a.end = a.begin;
  while (a.end < url.size() && !is_slash(url[a.end]) && url[a.end] != '?' && url[a.end] != '#')
    ++a.end;
  return a;
}

std::string escape_userinfo_at(std::string_view url) {
  auto a = authority_bounds(url);
  if (!a) return std::string(url);
  std::string out(url.substr(0, a->begin));
  out += escape_inner_at(url.substr(a->begin, a->end - a->begin));
  out += url.substr(a->end);
  return out;
}

Expected<std::string, std::string> normalize_url(std::string_view url) {
  UrlHandle u(curl_url());
  if (!u) return unexpected(std::string("out of memory"));
  std::string encoded = browser_encode(url);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, encoded.c_str(), 0);
  if (rc != CURLUE_OK) return unexpected(curl_error(rc));
  return serialise(u.get());
}

Expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference) {
  UrlHandle u(curl_url());
  if (!u) return unexpected(std::string("out of memory"));
  std::string encoded_base = browser_encode(base);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, encoded_base.c_str(), 0);
  if (rc != CURLUE_OK) return unexpected(curl_error(rc));
  std::string encoded = browser_encode(reference);
  if (!encoded.empty()) {  // an empty reference is the base itself
    rc = curl_url_set(u.get(), CURLUPART_URL, encoded.c_str(), 0);
    if (rc != CURLUE_OK) return unexpected(curl_error(rc));
  }
  return serialise(u.get());
}

Expected<UrlOrigin, std::string> url_origin(std::string_view url) {
  UrlHandle u(curl_url());
  if (!u) return unexpected(std::string("out of memory"));
  std::string encoded = browser_encode(url);
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, encoded.c_str(), 0);
  if (rc != CURLUE_OK) return unexpected(curl_error(rc));
  CurlText scheme, host, port;
  if ((rc = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0)) != CURLUE_OK ||
      (rc = curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0)) != CURLUE_OK)
    return unexpected(curl_error(rc));
  UrlOrigin o;
  o.scheme = scheme.p;
  o.host = host.p;
  for (auto& c : o.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : o.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (o.host.size() >= 2 && o.host.front() == '[' && o.host.back() == ']')
    o.host = o.host.substr(1, o.host.size() - 2);
  if (curl_url_get(u.get(), CURLUPART_PORT, &port.p, CURLU_DEFAULT_PORT) == CURLUE_OK)
    o.port = std::atoi(port.p);
  return o;
}

std::string url_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain)
      out += static_cast<char>(c);
    else
      append_percent_escape(out, c);
  }
  return out;
}

}  // namespace brisel::net
