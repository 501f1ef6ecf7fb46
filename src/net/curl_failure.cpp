/*
 * Turns a finished libcurl transfer into the kind of failure the stream reports and into its
 * texts. classify reads the OS errno and the pretransfer time from the easy handle, so it must run
 * before that handle is cleaned up. cause_text adds a "timed out" or "could not connect" prefix to
 * the detail. send_text or body_text then wraps it with the address stripped of its userinfo.
 * proxy_refusal gives a text only when a proxy turned the request down for credentials.
 */
#include "net/curl_failure.h"

#include <strings.h>

#include <cerrno>

#include <fmt/format.h>

#include "net/http_header_rules.h"
#include "net/url_text.h"

namespace brisel::net {

std::string send_text(std::string_view url, std::string_view cause) {
  return fmt::format("request to {} failed: {}", without_userinfo(url), cause);
}

std::string body_text(std::string_view url, std::string_view cause) {
  return fmt::format("reading the response body from {} failed: {}", without_userinfo(url), cause);
}

HttpFailure classify(CURLcode rc, CURL* easy) {
  long os_errno = 0;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
  // A timeout counts as one whatever code came with it: a connect that failed with ETIMEDOUT under
  // CURLE_COULDNT_CONNECT is a Timeout, not a Connect.
  if (rc == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT) return HttpFailure::Timeout;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_PROXY:
      return HttpFailure::Connect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR: {
      // Before the request went out this broke the connection set-up (a proxy's CONNECT
      // refused, a TLS handshake cut off).
      curl_off_t pretransfer = 0;
      // Zero means the request never started to go out; once the time is set, a send or receive
      // error happened mid-exchange and is Other.
      curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      return pretransfer == 0 ? HttpFailure::Connect : HttpFailure::Other;
    }
    default:
      return HttpFailure::Other;
  }
}

// The prefix is added only when the detail lacks the word, compared without case: for a Timeout,
// "SSL read: error" becomes "timed out: SSL read: error", while "Operation timed out after 5000
// ms" stays as it is.
std::string cause_text(HttpFailure kind, std::string detail) {
  if (kind == HttpFailure::Timeout && !contains_ci(detail, "timed out"))
    return "timed out: " + detail;
  if (kind == HttpFailure::Connect && !contains_ci(detail, "connect"))
    return "could not connect: " + detail;
  return detail;
}

std::optional<std::string> proxy_refusal(CURL* easy, const HopProxy& proxy, long refused_forward,
                                         CURLcode rc) {
  if (proxy.shown.empty()) return std::nullopt;
  long status = 0;
  // A refusal that the header callback caught from a forwarding proxy wins over anything libcurl
  // reports.
  if (refused_forward != 0) {
    status = refused_forward;
  } else if (rc != CURLE_OK) {
    long connect = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connect);
    long socks = CURLPX_OK;
    curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &socks);
    // A 401 or 407 to the tunnel's CONNECT gives the status. Otherwise only a SOCKS refusal of the
    // user or of every login method counts, and that carries no HTTP status, so status stays 0.
    if (connect == 401 || connect == 407)
      status = connect;
    else if (rc != CURLE_PROXY || (socks != CURLPX_USER_REJECTED && socks != CURLPX_NO_AUTH))
      return std::nullopt;
  } else {
    return std::nullopt;
  }
  const char* what = proxy.with_credentials ? "refused the user name and password it was given"
                                            : "asks for a user name and password";
  // Status 0 is the SOCKS case, so no HTTP status is shown.
  if (status == 0) return fmt::format("the proxy {} {}", proxy.shown, what);
  return fmt::format("the proxy {} {} (HTTP {})", proxy.shown, what, status);
}

}  // namespace brisel::net
