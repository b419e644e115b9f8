#pragma once

// A stand-in for the hosted authentication service on loopback, answering as the real one
// does: sign-up with a session, or with the bare user object while e-mail confirmation is on;
// the password grant's two error forms; 422 for weak passwords and registered users; rate
// limits; single-use refresh tokens, whose reuse revokes every token descended from the same
// sign-in (its family), the newest included; recovery that always succeeds; a 401 for a
// request without the `apikey` header. Also the game service's pilot-record endpoint, which accepts
// the access tokens this service handed out.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/loopback_server.hpp"

namespace talvenor::testing {

inline constexpr const char* stand_in_publishable_key = "sb_publishable_stand_in_0123456789abcdefghijkl";

class AuthService {
 public:
  enum class ErrorForm { current, older };  // {"code","error_code","msg"} or {"error","error_description"}

  // Port 0 takes any free port; the publishable key is the one requests must carry.
  explicit AuthService(int port = 0, std::string publishable_key = stand_in_publishable_key);

  std::string base_url() const { return server_.base_url(); }
  LoopbackServer& server() { return server_; }

  // Registers a user directly (its e-mail lower-cased, as the service keeps it).
  void add_user(const std::string& email, const std::string& password);

  void set_confirmation_required(bool required);
  void set_error_form(ErrorForm form);
  // The lifetime written into token replies; none leaves out expires_in and expires_at.
  void set_token_lifetime(std::optional<std::uint64_t> seconds);
  // The next `count` token and sign-up requests answer 429.
  void rate_limit_next(int count);
  // Password grants wait until release_password_grants() (or the object ends).
  void stall_password_grants();
  void release_password_grants();
  // Blocks until a stalled password grant has arrived.
  bool wait_for_stalled_grant(std::chrono::milliseconds limit);
  // Refresh grants wait until the file `gate` exists (or the object ends), each then answered in
  // the order it came.
  void hold_refresh_grants_until(std::filesystem::path gate);

  // The e-mail an access token was issued to, while it is valid.
  std::optional<std::string> user_of_access_token(const std::string& token) const;
  void expire_access_tokens();
  // Every refresh token issued so far, in order.
  std::vector<std::string> issued_refresh_tokens() const;
  // How many refresh requests sent a token that had been spent already.
  int reused_refresh_tokens() const;

  std::vector<RecordedRequest> requests_to(const std::string& path) const { return server_.requests_to(path); }

  ~AuthService();

 private:
  void handle(const httplib::Request& request, httplib::Response& response, const std::string& endpoint);
  // A new family for a sign-in; a refresh passes its token's family on.
  nlohmann::json session_for(const std::string& email, std::optional<std::uint64_t> family = std::nullopt);
  nlohmann::json user_object(const std::string& email) const;
  void error(httplib::Response& response, int status, const std::string& code, const std::string& message) const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> passwords_;  // e-mail -> password
  std::map<std::string, std::string> access_tokens_;
  struct Grant {
    std::string email;
    std::uint64_t family;
  };
  std::map<std::string, Grant> refresh_tokens_;  // while unused and not revoked
  std::vector<std::string> issued_refresh_;
  std::map<std::string, std::uint64_t> used_refresh_;  // spent token -> its family
  int reused_ = 0;
  bool confirmation_required_ = false;
  ErrorForm error_form_ = ErrorForm::current;
  std::optional<std::uint64_t> lifetime_ = 3600;
  int rate_limited_ = 0;
  bool stall_ = false;
  std::filesystem::path refresh_gate_;
  int stalled_waiting_ = 0;
  bool closing_ = false;
  std::uint64_t counter_ = 0;
  std::string publishable_key_;
  LoopbackServer server_;
};

// The game service's pilot endpoint, added to a stand-in game service's server:
// GET /launcher/pilot with "Authorization: Bearer {token}" for a token `auth` handed out.
class PilotRecords {
 public:
  PilotRecords(LoopbackServer& game_server, const AuthService& auth);

  // The record body answered for a user (raw text, so malformed bodies can be served too).
  void set_record(const std::string& email, std::string body, int status = 200);
  // The record body of a user without one of their own; unset, the record is empty.
  void set_fallback(std::function<std::string(const std::string& email)> record);
  std::vector<RecordedRequest> requests() const { return server_.requests_to("/launcher/pilot"); }

 private:
  // Shared with the route, which the game service's threads may still run after this object
  // is gone: the server outlives it.
  struct Records {
    std::mutex mutex;
    std::map<std::string, std::pair<int, std::string>> by_user;
    std::function<std::string(const std::string& email)> fallback;
  };
  LoopbackServer& server_;
  std::shared_ptr<Records> records_ = std::make_shared<Records>();
};

}  // namespace talvenor::testing
