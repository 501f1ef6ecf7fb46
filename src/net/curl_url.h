#pragma once

// Owners of what libcurl's URL API hands out: a parsed address and a text it wrote.

#include <memory>

#include <curl/curl.h>

namespace brisel::net {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlText {
  char* p = nullptr;
  CurlText() = default;
  CurlText(const CurlText&) = delete;
  CurlText& operator=(const CurlText&) = delete;
  ~CurlText() { curl_free(p); }
};

}  // namespace brisel::net
