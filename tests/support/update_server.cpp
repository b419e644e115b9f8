#include "support/update_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <thread>

namespace talvenor::testing {

struct UpdateServer::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  int check_status = 204;
  std::string check_body;
  std::vector<std::string> check_paths;
  std::string installer;
  std::size_t chunk = 4096;
  std::optional<std::size_t> cut_after;
  std::size_t installer_hits = 0;
};

UpdateServer::UpdateServer() : state_(std::make_shared<State>()) {
  auto state = state_;
  state->server.Get(R"(/launcher/update/([^/]+)/([^/]+)/([^/]+))",
                    [state](const httplib::Request& request, httplib::Response& response) {
                      std::lock_guard lock(state->mutex);
                      state->check_paths.push_back(request.path);
                      response.status = state->check_status;
                      if (state->check_status != 204) response.set_content(state->check_body, "application/json");
                    });
  state->server.Get("/files/installer", [state](const httplib::Request&, httplib::Response& response) {
    std::string bytes;
    std::size_t chunk = 0;
    std::size_t limit = 0;
    {
      std::lock_guard lock(state->mutex);
      ++state->installer_hits;
      bytes = state->installer;
      chunk = state->chunk;
      limit = state->cut_after.value_or(bytes.size());
    }
    const auto size = bytes.size();
    response.set_content_provider(
        size, "application/octet-stream",
        [bytes = std::move(bytes), chunk, limit](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset >= limit) return false;  // drops the connection short of the announced length
          const auto length = std::min({chunk, bytes.size() - offset, limit - offset});
          return sink.write(bytes.data() + offset, length);
        });
  });
  state->port = state->server.bind_to_any_port("127.0.0.1");
  state->thread = std::thread([state] { state->server.listen_after_bind(); });
  while (!state->server.is_running()) std::this_thread::yield();
}

UpdateServer::~UpdateServer() {
  state_->server.stop();
  state_->thread.join();
}

std::string UpdateServer::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::string UpdateServer::endpoint_template() const {
  return base_url() + "/launcher/update/{{target}}/{{arch}}/{{current_version}}";
}

std::string UpdateServer::installer_url() const { return base_url() + "/files/installer"; }

void UpdateServer::answer_check(int status, std::string body) {
  std::lock_guard lock(state_->mutex);
  state_->check_status = status;
  state_->check_body = std::move(body);
}

void UpdateServer::serve_installer(std::string bytes, std::size_t chunk, std::optional<std::size_t> cut_after) {
  std::lock_guard lock(state_->mutex);
  state_->installer = std::move(bytes);
  state_->chunk = chunk;
  state_->cut_after = cut_after;
}

std::vector<std::string> UpdateServer::check_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->check_paths;
}

std::size_t UpdateServer::installer_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->installer_hits;
}

}  // namespace talvenor::testing
