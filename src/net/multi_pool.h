#pragma once

#include <mutex>
#include <vector>

#include <curl/curl.h>

namespace brisel::net {

// Multi handles of ended transfers, kept for the next ones: a batch of many small files would
// otherwise make (and tear down) a multi handle with its wake-up socket pair for every file.
// (Easy handles are not kept: a reset one still reports the system error of its last failure.)
class MultiPool {
 public:
  static MultiPool& instance() {
    static MultiPool* p = new MultiPool;  // never destroyed: transfers may end during exit
    return *p;
  }
  CURLM* take() {
    {
      std::lock_guard lock(mu_);
      if (!kept_.empty()) {
        CURLM* m = kept_.back();
        kept_.pop_back();
        return m;
      }
    }
    CURLM* m = curl_multi_init();
    if (m) curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, kMaxConnects);
    return m;
  }
  // `m` holds no easy handle.
  void give(CURLM* m) {
    {
      std::lock_guard lock(mu_);
      if (kept_.size() < kKept) {
        kept_.push_back(m);
        return;
      }
    }
    curl_multi_cleanup(m);
  }

 private:
  static constexpr size_t kKept = 8;
  static constexpr long kMaxConnects = 16;
  std::mutex mu_;
  std::vector<CURLM*> kept_;
};

}  // namespace brisel::net
