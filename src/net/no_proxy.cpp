/*
 * Decides whether a host bypasses the proxy under a NO_PROXY list. no_proxy_matches normalises the
 * host once (trailing dots dropped, lower case) and tries to read it as an IP address. It then
 * splits the list on commas and white space and tests each non-empty entry with entry_matches. An
 * IP host is compared only against address or network entries, and a name host only against name
 * entries.
 */
#include "net/no_proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>

namespace brisel::net {
namespace {

struct Address {
  int family = 0;  // AF_INET or AF_INET6
  std::array<unsigned char, 16> bytes{};
};

std::optional<Address> parse_address(std::string_view text) {
  std::string s(text);
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
  Address a;
  if (inet_pton(AF_INET, s.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET;
    return a;
  }
  if (inet_pton(AF_INET6, s.c_str(), a.bytes.data()) == 1) {
    a.family = AF_INET6;
    return a;
  }
  return std::nullopt;
}

// Compares the first `bits` bits byte by byte, full bytes whole and the last partial byte under a
// high-bit mask; e.g. bits 20 compares bytes 0 and 1 whole and byte 2 under 0xF0.
bool prefix_equal(const Address& a, const Address& b, int bits) {
  for (int i = 0; bits > 0; ++i, bits -= 8) {
    unsigned char mask = bits >= 8 ? 0xFF : static_cast<unsigned char>(0xFF << (8 - bits));
    if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view strip_dots(std::string_view s) {
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

bool entry_matches(std::string_view entry, std::string_view host_name,
                   const std::optional<Address>& host_ip) {
  if (entry == "*") return true;
  if (host_ip) {
    std::string_view addr = entry;
    int bits = -1;
    if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
      addr = entry.substr(0, slash);
      auto digits = entry.substr(slash + 1);
      auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
      // A prefix that is not wholly decimal digits, or is negative, makes the entry match nothing
      // instead of falling back to an exact address.
      if (ec != std::errc() || p != digits.data() + digits.size() || bits < 0) return false;
    }
    auto net = parse_address(addr);
    // A name entry, or an address of the other family, never matches an IP host.
    if (!net || net->family != host_ip->family) return false;
    int width = net->family == AF_INET ? 32 : 128;
    if (bits < 0) bits = width;
    if (bits > width) return false;
    return prefix_equal(*net, *host_ip, bits);
  }
  if (entry.substr(0, 2) == "*.") entry.remove_prefix(2);
  while (!entry.empty() && entry.front() == '.') entry.remove_prefix(1);
  entry = strip_dots(entry);
  if (entry.empty()) return false;
  std::string e = lower(entry);
  // A name of the same length matches only exactly; a longer host must end in the entry right
  // after a dot, so "example.com" covers "a.example.com" but not "myexample.com".
  if (host_name.size() == e.size()) return host_name == e;
  return host_name.size() > e.size() && host_name.substr(host_name.size() - e.size()) == e &&
         host_name[host_name.size() - e.size() - 1] == '.';
}

}  // namespace

bool no_proxy_matches(std::string_view list, std::string_view host) {
  std::string name = lower(strip_dots(host));
  auto ip = parse_address(name);
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && (list[i] == ',' || std::isspace(static_cast<unsigned char>(list[i]))))
      ++i;
    size_t start = i;
    while (i < list.size() && list[i] != ',' && !std::isspace(static_cast<unsigned char>(list[i])))
      ++i;
    if (i > start && entry_matches(list.substr(start, i - start), name, ip)) return true;
  }
  return false;
}

}  // namespace brisel::net
