/*
 * Builds the content security policy for a page and puts it into the entry page's HTML.
 * policy_for_page splits a base policy into directives. It appends the page's allowed script
 * hashes, the global ones and then the page's own, to script-src, and adds a style nonce to
 * style-src unless 'unsafe-inline' is there. Either directive is added when the base lacks it.
 * prepare_entry_page replaces the nonce placeholder and inserts the policy as a meta element right
 * after the opening head tag.
 */
#include "shell/content_policy.h"

#include <algorithm>
#include <cctype>

namespace brisel::shell {

namespace {

// Splits on ';', trims spaces (not tabs) and drops empty pieces, e.g. "a b; ;c" gives "a b" and
// "c". The `<=` lets the last piece be read; after it, `start` becomes size + 1 and the loop ends.
std::vector<std::string> split_directives(const std::string& policy) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= policy.size()) {
    size_t end = policy.find(';', start);
    if (end == std::string::npos) end = policy.size();
    std::string d = policy.substr(start, end - start);
    auto first = d.find_first_not_of(' ');
    auto last = d.find_last_not_of(' ');
    if (first != std::string::npos) out.push_back(d.substr(first, last - first + 1));
    start = end + 1;
  }
  return out;
}

// The text up to the first space, or the whole directive when it has none.
std::string directive_name(const std::string& d) {
  return d.substr(0, d.find(' '));
}

// Works a character at a time, so an escape is never escaped again. Escaping &, " and < is enough
// for a double-quoted attribute value.
std::string attribute_escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&quot;";
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
  return out;
}

}  // namespace

// Its style-src carries 'unsafe-inline', so policy_for_page adds no nonce to it.
std::string base_policy() {
  return "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; "
         "img-src 'self' asset: https://localhost:14200 data:";
}

std::string policy_for_page(const std::string& base, const ScriptHashes& hashes,
                            const std::string& page_key, const std::string& style_nonce) {
  std::vector<std::string> script_sources = hashes.global;
  if (auto it = hashes.pages.find(page_key); it != hashes.pages.end())
    script_sources.insert(script_sources.end(), it->second.begin(), it->second.end());

  std::vector<std::string> directives = split_directives(base);
  bool has_script = false, has_style = false;
  for (auto& d : directives) {
    const std::string name = directive_name(d);
    if (name == "script-src") {
      has_script = true;
      for (auto& s : script_sources) d += " " + s;
    } else if (name == "style-src") {
      has_style = true;
      // Browsers ignore 'unsafe-inline' once a nonce is present, so adding one would block the
      // inline styles that keyword allows.
      if (!style_nonce.empty() && d.find("'unsafe-inline'") == std::string::npos)
        d += " 'nonce-" + style_nonce + "'";
    }
  }
  // A script-src is added only when there are hashes to list.
  if (!has_script && !script_sources.empty()) {
    std::string d = "script-src 'self'";
    for (auto& s : script_sources) d += " " + s;
    directives.push_back(d);
  }
  if (!has_style && !style_nonce.empty())
    directives.push_back("style-src 'self' 'nonce-" + style_nonce + "'");

  std::string out;
  for (auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

std::string prepare_entry_page(std::string html, const std::string& policy,
                               const std::string& style_nonce) {
  const std::string placeholder = kStyleNoncePlaceholder;
  // The search resumes after the inserted nonce, so a nonce that contains the placeholder text is
  // not replaced again.
  for (size_t at = html.find(placeholder); at != std::string::npos;
       at = html.find(placeholder, at + style_nonce.size()))
    html.replace(at, placeholder.size(), style_nonce);

  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + attribute_escape(policy) + "\">";
  // std::tolower works byte by byte and keeps the length, so positions found in `lower` apply
  // unchanged to `html`.
  std::string lower = html;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  size_t head = lower.find("<head");
  // A match counts only when ">" or whitespace follows "<head". A "<head" at the very end stops
  // the loop, finds no closing ">" and falls through to prepending.
  while (head != std::string::npos && head + 5 < lower.size() && lower[head + 5] != '>' &&
         !std::isspace(static_cast<unsigned char>(lower[head + 5])))
    head = lower.find("<head", head + 5);  // skip <header> and the like
  if (head != std::string::npos) {
    size_t close = lower.find('>', head);
    if (close != std::string::npos) {
      html.insert(close + 1, meta);
      return html;
    }
  }
  // No <head>: the policy still has to come before any script.
  return meta + html;
}

}  // namespace brisel::shell
