#pragma once

// An HTTP server on 127.0.0.1 with a port of its own (or a fixed one), run on its own threads for
// as long as the object lives. Routes are a table from method and path to a handler and may be changed at any
// time; every request is recorded. Bodies can be served slowly, stalled, cut short, padded or
// without a declared length, to exercise the client's failure paths.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace talvenor::testing {

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // the raw text after "?", empty when none
  httplib::Headers headers;
  std::string body;
  // On the wall clock, which other programs' logs (the bus monitor's, say) also stamp with.
  std::chrono::system_clock::time_point arrived = std::chrono::system_clock::now();
};

// What a route answers with. Either `bytes` or, for large bodies, `file`.
struct Body {
  int status = 200;
  std::string content_type = "application/octet-stream";
  std::string bytes;
  std::filesystem::path file;  // served from disk when not empty
  httplib::Headers headers;    // extra response headers

  bool declare_length = true;                    // false: chunked, no Content-Length
  std::size_t chunk_bytes = 256 * 1024;          // largest piece handed to the socket at once
  std::chrono::milliseconds delay_per_chunk{0};  // a slow body
  std::optional<std::uint64_t> stall_after;      // stop sending after this many bytes; the connection stays open
  std::optional<std::uint64_t> truncate_after;   // close the connection after this many bytes
  std::uint64_t oversize_by = 0;                 // this many extra bytes ('#') after the content

  static Body text(std::string bytes, int status = 200, std::string content_type = "text/plain");
  static Body json(std::string json_text, int status = 200);
  static Body from_file(std::filesystem::path file);
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Port 0 takes any free port; a fixed port that cannot be had throws std::runtime_error.
  explicit LoopbackServer(int port = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;                  // "http://127.0.0.1:{port}"
  std::string url(std::string_view path) const;  // base_url() + path

  // Routes. A path is matched exactly (the query is not part of it); a later route for the same
  // method and path replaces the earlier one. Unknown paths answer 404 with an empty body.
  void on(std::string method, std::string path, Handler handler);
  void serve(std::string path, Body body);                                                // GET
  void redirect(const std::string& path, const std::string& location, int status = 302);  // any method

  // Writes `body` into `response` (used by handlers that pick a body per request).
  void respond(const Body& body, httplib::Response& response);
  void respond_shared(const std::shared_ptr<const Body>& body, httplib::Response& response);

  // Called once per answered request, after the handler, on the server's thread.
  using Logger = std::function<void(const httplib::Request&, const httplib::Response&)>;
  void set_logger(Logger logger);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;

  // Waits until the server stops or `limit` passes; true when it is stopping.
  bool wait_for_stop(std::chrono::milliseconds limit);

 private:
  void dispatch(const httplib::Request& request, httplib::Response& response);

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<RecordedRequest> requests_;
  Logger logger_;
};

}  // namespace talvenor::testing
