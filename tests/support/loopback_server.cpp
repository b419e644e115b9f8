#include "support/loopback_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace talvenor::testing {
namespace {

// The bytes a Body serves: its content (from memory or a file) and then any padding.
class Source {
 public:
  // Source shares ownership of the Body, so the provider lambdas, which the library calls after
  // respond has returned, still have it.
  explicit Source(std::shared_ptr<const Body> body) : body_(std::move(body)), padding_(body_->oversize_by) {
    if (!body_->file.empty()) {
      fd_ = ::open(body_->file.c_str(), O_RDONLY | O_CLOEXEC);
      // A missing or unreadable file aborts the test process rather than serving an empty body.
      if (fd_ < 0) std::abort();
      content_size_ = static_cast<std::uint64_t>(std::filesystem::file_size(body_->file));
    } else {
      content_size_ = body_->bytes.size();
    }
  }
  ~Source() {
    if (fd_ >= 0) ::close(fd_);
  }
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  std::uint64_t size() const { return content_size_ + padding_; }

  // Up to `limit` bytes from `offset` into `out`.
  void read(std::uint64_t offset, std::size_t limit, std::string& out) const {
    out.clear();
    if (offset < content_size_) {
      // With 10 bytes of content, offset 8 and limit 4096, this gives 2 bytes.
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(limit, content_size_ - offset));
      if (fd_ >= 0) {
        out.resize(n);
        const ssize_t got = ::pread(fd_, out.data(), n, static_cast<off_t>(offset));
        // A failed pread gives an empty piece rather than stale bytes.
        out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      } else {
        out.assign(body_->bytes, static_cast<std::size_t>(offset), n);
      }
      return;
    }
    // Past the content, the padding is '#' bytes up to size(): 10 bytes of content with
    // oversize_by 5, read at offset 10, gives "#####".
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(limit, size() - offset));
    out.assign(n, '#');
  }

 private:
  std::shared_ptr<const Body> body_;
  int fd_ = -1;
  std::uint64_t content_size_ = 0;
  std::uint64_t padding_ = 0;
};

}  // namespace

Body Body::text(std::string bytes, int status, std::string content_type) {
  Body body;
  body.status = status;
  body.content_type = std::move(content_type);
  body.bytes = std::move(bytes);
  return body;
}

Body Body::json(std::string json_text, int status) { return text(std::move(json_text), status, "application/json"); }

Body Body::from_file(std::filesystem::path file) {
  Body body;
  body.file = std::move(file);
  return body;
}

LoopbackServer::LoopbackServer(int port) {
  // A download whose reader is busy hashing may leave the socket unread for a moment.
  server_.set_write_timeout(std::chrono::seconds(60));
  server_.set_read_timeout(std::chrono::seconds(30));
  // Idle kept-alive connections would otherwise hold up shutting the server down.
  server_.set_keep_alive_timeout(1);
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    dispatch(request, response);
  };
  server_.Get(".*", handler);
  server_.Post(".*", handler);
  server_.Put(".*", handler);
  server_.Delete(".*", handler);
  server_.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    Logger logger;
    {
      std::lock_guard lock(mutex_);
      logger = logger_;
    }
    if (logger) logger(request, response);
  });
  // A handler that throws answers 500 rather than taking the server down.
  server_.set_exception_handler([](const httplib::Request&, httplib::Response& response, const std::exception_ptr&) {
    response.status = 500;
    response.set_content(R"({"error":"internal_error"})", "application/json");
  });
  if (port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) std::abort();
  } else {
    if (!server_.bind_to_port("127.0.0.1", port)) {
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + " (is it in use?)");
    }
    port_ = port;
  }
  // Binding happens before the thread starts, so port_ is known when the constructor returns.
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Stopping a server that has not begun to listen does nothing, and the join below would
  // then wait forever: a test that never uses its server must still end.
  while (!server_.is_running()) std::this_thread::yield();
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the mutex, so a wait_for_stop predicate cannot miss it between its
    // check and its wait.
    stopping_ = true;
  }
  stop_signal_.notify_all();
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LoopbackServer::url(std::string_view path) const { return base_url() + std::string(path); }

void LoopbackServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  // Registering the same method and path again replaces the earlier handler.
  routes_.insert_or_assign({std::move(method), std::move(path)}, std::move(handler));
}

void LoopbackServer::serve(std::string path, Body body) {
  // The Body is moved once into shared storage, and every request to the path streams from that
  // same object.
  auto shared = std::make_shared<Body>(std::move(body));
  on("GET", std::move(path),
     [this, shared](const httplib::Request&, httplib::Response& response) { respond(*shared, response); });
}

void LoopbackServer::redirect(const std::string& path, const std::string& location, int status) {
  for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
    // location and status are captured by value because the handler outlives this call.
    on(method, path, [location, status](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_header("Location", location);
    });
  }
}

bool LoopbackServer::wait_for_stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The result is true only when the server is stopping; when the limit passes it is false, and
  // send_piece treats that as a plain delay.
  return stop_signal_.wait_for(lock, limit, [this] { return stopping_; });
}

void LoopbackServer::respond(const Body& body, httplib::Response& response) {
  // respond copies the Body, so the caller's object need not outlive the stream.
  respond_shared(std::make_shared<const Body>(body), response);
}

void LoopbackServer::respond_shared(const std::shared_ptr<const Body>& body, httplib::Response& response) {
  response.status = body->status;
  for (const auto& [name, value] : body->headers) response.set_header(name, value);
  auto source = std::make_shared<Source>(body);
  const std::uint64_t size = source->size();
  if (size == 0 && body->declare_length) {
    // The library sends no length for an empty provided body, which leaves clients waiting.
    response.set_content("", body->content_type);
    return;
  }
  // Sends the next piece from `offset`, or misbehaves as the body asks.
  auto send_piece = [this, source, body, size](std::uint64_t offset, httplib::DataSink& sink) {
    // Returning false abandons the response, so the client gets fewer bytes than the declared
    // size.
    if (body->truncate_after && offset >= *body->truncate_after) return false;
    if (body->stall_after && offset >= *body->stall_after) {
      wait_for_stop(std::chrono::minutes(10));
      return false;
    }
    if (body->delay_per_chunk.count() > 0 && wait_for_stop(body->delay_per_chunk)) return false;
    std::uint64_t end = std::min<std::uint64_t>(size, offset + body->chunk_bytes);
    // With chunk_bytes 4096 and truncate_after 1000 at offset 0, end becomes 1000, and the next
    // call, at offset 1000, returns false. The same clamping applies to stall_after.
    if (body->truncate_after) end = std::min(end, std::max(offset, *body->truncate_after));
    if (body->stall_after) end = std::min(end, std::max(offset, *body->stall_after));
    std::string piece;
    source->read(offset, static_cast<std::size_t>(end - offset), piece);
    return sink.write(piece.data(), piece.size());
  };
  if (body->declare_length) {
    response.set_content_provider(
        static_cast<std::size_t>(size), body->content_type,
        [send_piece](std::size_t offset, std::size_t, httplib::DataSink& sink) { return send_piece(offset, sink); });
  } else {
    response.set_chunked_content_provider(body->content_type,
                                          [send_piece, size](std::size_t offset, httplib::DataSink& sink) {
                                            // The chunked stream has no length to stop at, so it
                                            // ends itself with done() once offset reaches size.
                                            if (offset >= size) {
                                              sink.done();
                                              return true;
                                            }
                                            return send_piece(offset, sink);
                                          });
  }
}

void LoopbackServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // The query is cut from the raw target, so it is recorded with its original encoding and
    // order.
    RecordedRequest recorded{request.method, request.path, {}, request.headers, request.body};
    if (const auto mark = request.target.find('?'); mark != std::string::npos) {
      recorded.query = request.target.substr(mark + 1);
    }
    requests_.push_back(std::move(recorded));
    if (const auto it = routes_.find({request.method, request.path}); it != routes_.end()) handler = it->second;
  }
  // A request with no route answers 404 with no body, but it is still recorded above.
  if (!handler) {
    response.status = 404;
    return;
  }
  // The handler runs outside the lock, so it may call on, serve or requests without deadlocking.
  handler(request, response);
}

void LoopbackServer::set_logger(Logger logger) {
  std::lock_guard lock(mutex_);
  logger_ = std::move(logger);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  // A copy is returned, so the caller can inspect it while the server keeps recording.
  return requests_;
}

std::vector<RecordedRequest> LoopbackServer::requests_to(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> matching;
  for (const auto& request : requests_) {
    if (request.path == path) matching.push_back(request);
  }
  return matching;
}

}  // namespace talvenor::testing
