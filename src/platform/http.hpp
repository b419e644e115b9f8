#pragma once

// The one HTTP client every request of the launcher goes through (libcurl underneath):
// GET and POST, headers, bodies, the final status, the declared length, the body as a stream
// of chunks, redirects followed, server certificates checked, proxies from the environment.
// Failures carry the client's own texts:
//   "builder error" (a URL that cannot be parsed; " for url ({url})" for a scheme other than
//   http and https), "error sending request for url ({url})" (nothing usable arrived: name
//   resolution, connection, TLS, time-out before the head), "error following redirect for url
//   ({url})" (more than ten redirects, or a redirect the client cannot follow), "request or
//   response body error" (the body broke off or stalled), "error decoding response body".
// A status from 400 to 599 is not a failure here; callers decide what a status means
// (status_error_text() gives the client's text for one).
//
// One client serves one command at a time (it is not shared between threads); it keeps its
// connections open between requests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace talvenor::platform {

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;  // sent as given
  // Downloads have no total time limit, only a stall limit; other requests have both.
  bool long_transfer = false;
};

struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // the declared length, when known exactly
  std::string url;                              // the final URL after redirects
};

struct HttpResponse {
  HttpHead head;
  std::string body;
};

// Time-outs. A download may take an hour, so it has no total limit, only the stall limits.
struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds stall_timeout{60'000};   // no byte moved for this long
  std::chrono::milliseconds total_timeout{120'000};  // requests that are not long transfers
  // Fewer than low_speed_bytes_per_second on average over a whole low_speed_window of the body
  // counts as stalled too: a byte now and then never meets the silence limit.
  std::uint64_t low_speed_bytes_per_second = 1024;
  std::chrono::milliseconds low_speed_window{60'000};
};

class HttpClient {
 public:
  HttpClient();
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the whole body (at most max_body_bytes_in_memory).
  Result<HttpResponse> send(const HttpRequest& request);

  // Sends the request; `on_head` runs once when the head has arrived (return false to stop
  // without reading the body), then `on_chunk` for every chunk of the body as it arrives.
  // A chunk handler's failure stops the transfer and is returned unchanged.
  using HeadHandler = std::function<bool(const HttpHead& head)>;
  using ChunkHandler = std::function<Result<void>(std::span<const std::byte> chunk)>;
  Result<HttpHead> stream(const HttpRequest& request, const HeadHandler& on_head, const ChunkHandler& on_chunk);

 private:
  struct Impl;
  Impl* impl_;
};

// The most of a body that is ever held in memory (manifests, the authentication service's
// replies, the pilot record): far above any real reply, so that only a broken or hostile
// server meets it.
inline constexpr std::size_t max_body_bytes_in_memory = std::size_t{16} << 20;

// The client's text for a body that broke off, stalled or grew past the bound.
inline constexpr const char* body_error_text = "request or response body error";

// Appends a chunk to a body held in memory; past max_body_bytes_in_memory it fails with
// "request or response body error", which stops the transfer.
Result<void> append_body_chunk(std::string& body, std::span<const std::byte> chunk);
// The launcher is ending (its window closed): every transfer in flight, in every client, stops
// within about a second with the client's error, and every later request fails at once. For
// the rest of the process.
void cancel_all_transfers();

// "HTTP status client error (404 Not Found) for url (...)" / "HTTP status server error (...)".
std::string status_error_text(long status, const std::string& url);

// The client's text for a body that is not the JSON it should be.
inline constexpr const char* decoding_error_text = "error decoding response body";

// Parses a whole body as JSON; "error decoding response body" when it is not JSON.
Result<Json> json_body(const HttpResponse& response);

}  // namespace talvenor::platform
