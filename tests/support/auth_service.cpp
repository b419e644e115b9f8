/*
 * Implements AuthService and PilotRecords. The constructor routes three POST endpoints to
 * handle(), which checks the apikey header, answers recovery at once and parses the body. Then,
 * under mutex_, handle() applies rate limits, sign-up, password grants and refresh grants. The
 * setters change this behaviour under the same mutex, and changed_ wakes waiting handlers when a
 * stall is released or the object closes. session_for() issues the access tokens that
 * user_of_access_token() later resolves, which is how the pilot route authorises its requests.
 */
#include "support/auth_service.hpp"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace talvenor::testing {
namespace {

using nlohmann::json;

std::string lower(std::string text) {
  // The lambda takes unsigned char because tolower has undefined behaviour for negative char
  // values.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

void send_json(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

// A string field of a request body; anything else reads as empty, as a missing one would.
std::string string_field(const json& body, const char* key) {
  const auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

AuthService::AuthService(int port, std::string publishable_key)
    : publishable_key_(std::move(publishable_key)), server_(port) {
  for (const char* endpoint : {"/auth/v1/signup", "/auth/v1/token", "/auth/v1/recover"}) {
    // Copied into a std::string so that each lambda holds its own endpoint name to pass to
    // handle().
    const std::string name = endpoint;
    server_.on("POST", name, [this, name](const httplib::Request& request, httplib::Response& response) {
      handle(request, response, name);
    });
  }
}

// Sets closing_ and wakes every waiter, so handlers stalled on a password grant or polling a
// refresh gate can return. server_ is destroyed only after this body has run.
AuthService::~AuthService() {
  std::lock_guard lock(mutex_);
  closing_ = true;
  changed_.notify_all();
}

void AuthService::add_user(const std::string& email, const std::string& password) {
  std::lock_guard lock(mutex_);
  // Lower-casing here matches the lower-cased e-mail that handle() looks up.
  passwords_[lower(email)] = password;
}

void AuthService::set_confirmation_required(bool required) {
  std::lock_guard lock(mutex_);
  confirmation_required_ = required;
}

void AuthService::set_error_form(ErrorForm form) {
  std::lock_guard lock(mutex_);
  error_form_ = form;
}

void AuthService::set_token_lifetime(std::optional<std::uint64_t> seconds) {
  std::lock_guard lock(mutex_);
  lifetime_ = seconds;
}

void AuthService::rate_limit_next(int count) {
  std::lock_guard lock(mutex_);
  // Replaces any remaining count rather than adding to it.
  rate_limited_ = count;
}

void AuthService::stall_password_grants() {
  std::lock_guard lock(mutex_);
  stall_ = true;
}

void AuthService::release_password_grants() {
  std::lock_guard lock(mutex_);
  stall_ = false;
  changed_.notify_all();
}

bool AuthService::wait_for_stalled_grant(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Returns false if no grant stalls within limit. handle() raises stalled_waiting_ and notifies
  // before it starts waiting.
  return changed_.wait_for(lock, limit, [this] { return stalled_waiting_ > 0; });
}

void AuthService::hold_refresh_grants_until(std::filesystem::path gate) {
  std::lock_guard lock(mutex_);
  refresh_gate_ = std::move(gate);
}

std::optional<std::string> AuthService::user_of_access_token(const std::string& token) const {
  std::lock_guard lock(mutex_);
  const auto it = access_tokens_.find(token);
  if (it == access_tokens_.end()) return std::nullopt;
  return it->second;
}

void AuthService::expire_access_tokens() {
  std::lock_guard lock(mutex_);
  // Only access tokens are dropped, so refresh tokens still work afterwards.
  access_tokens_.clear();
}

std::vector<std::string> AuthService::issued_refresh_tokens() const {
  std::lock_guard lock(mutex_);
  return issued_refresh_;
}

int AuthService::reused_refresh_tokens() const {
  std::lock_guard lock(mutex_);
  return reused_;
}

json AuthService::user_object(const std::string& email) const {
  return {{"id", "stand-in-user-" + email},
          {"aud", "authenticated"},
          {"role", "authenticated"},
          {"email", email},
          {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
          {"user_metadata", json::object()}};
}

json AuthService::session_for(const std::string& email, std::optional<std::uint64_t> family) {
  ++counter_;
  const std::string access = "stand-in-access-" + std::to_string(counter_);
  // The counter makes each token unique, and the time suffix varies between runs, for example
  // rt3x41234.
  const std::string refresh = "rt" + std::to_string(counter_) + "x" + std::to_string(std::time(nullptr) % 100000);
  access_tokens_[access] = email;
  // Without a family, the new counter value starts one, so each sign-in gets its own family and
  // its refreshes inherit it.
  refresh_tokens_[refresh] = Grant{email, family.value_or(counter_)};
  issued_refresh_.push_back(refresh);
  json session = {{"access_token", access}, {"token_type", "bearer"}};
  if (lifetime_) {
    session["expires_in"] = *lifetime_;
    // The absolute expiry is the current time plus the lifetime, 3600 seconds by default.
    session["expires_at"] = static_cast<std::uint64_t>(std::time(nullptr)) + *lifetime_;
  }
  session["refresh_token"] = refresh;
  session["user"] = user_object(email);
  return session;
}

void AuthService::error(httplib::Response& response, int status, const std::string& code,
                        const std::string& message) const {
  send_json(response, status, {{"code", status}, {"error_code", code}, {"msg", message}});
}

void AuthService::handle(const httplib::Request& request, httplib::Response& response, const std::string& endpoint) {
  // Checked before anything else, recovery included.
  if (request.get_header_value("apikey") != publishable_key_) {
    send_json(
        response, 401,
        {{"message", "No API key found in request"}, {"hint", "No `apikey` request header or url param was found."}});
    return;
  }
  if (endpoint == "/auth/v1/recover") {
    send_json(response, 200, json::object());
    return;
  }
  // Parsing without exceptions gives a discarded value for invalid JSON, and that value is not an
  // object.
  const json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) {
    error(response, 400, "bad_json", "Could not parse request body as JSON");
    return;
  }
  // From here on, all state is read and changed under the lock. The password and refresh waits
  // release the lock while they wait.
  std::unique_lock lock(mutex_);
  // Recovery has already returned, so only sign-up and token requests use up the limit.
  if (rate_limited_ > 0) {
    --rate_limited_;
    error(response, 429, "over_request_rate_limit", "Request rate limit reached");
    return;
  }
  const std::string email = lower(string_field(body, "email"));
  const std::string password = string_field(body, "password");

  if (endpoint == "/auth/v1/signup") {
    // Length in bytes, so a five-byte password is refused.
    if (password.size() < 6) {
      error(response, 422, "weak_password", "Password should be at least 6 characters.");
    } else if (passwords_.contains(email)) {
      error(response, 422, "user_already_exists", "User already registered");
    } else {
      passwords_[email] = password;
      // When confirmation is required, the user is registered but no tokens are issued.
      send_json(response, 200, confirmation_required_ ? user_object(email) : session_for(email));
    }
    return;
  }

  // grant_type comes from the query string, not from the body.
  const std::string grant = request.get_param_value("grant_type");
  if (grant == "password") {
    if (stall_) {
      // The count and notify let wait_for_stalled_grant see this arrival. wait() releases mutex_
      // so that release_password_grants can take it.
      ++stalled_waiting_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return !stall_ || closing_; });
      --stalled_waiting_;
    }
    const auto it = passwords_.find(email);
    if (it == passwords_.end() || it->second != password) {
      // An unknown e-mail and a wrong password get the same reply.
      if (error_form_ == ErrorForm::current) {
        error(response, 400, "invalid_credentials", "Invalid login credentials");
      } else {
        send_json(response, 400, {{"error", "invalid_grant"}, {"error_description", "Invalid login credentials"}});
      }
      return;
    }
    send_json(response, 200, session_for(email));
    return;
  }
  if (grant == "refresh_token") {
    // Polls for the gate file every 20 ms, releasing the lock between checks. An empty gate path
    // means refresh grants are not held.
    while (!refresh_gate_.empty() && !closing_) {
      std::error_code missing;
      // The error_code overload keeps a failed check from throwing. The gate then counts as
      // absent, and polling goes on.
      if (std::filesystem::exists(refresh_gate_, missing)) break;
      changed_.wait_for(lock, std::chrono::milliseconds(20));
    }
    const std::string token = string_field(body, "refresh_token");
    // Reuse is taken for a stolen token: the hosted service (with no reuse interval) revokes
    // the whole family, so that whoever holds its newest token is signed out too.
    if (const auto spent = used_refresh_.find(token); spent != used_refresh_.end()) {
      ++reused_;
      // Unspent tokens of the family are dropped. The spent ones stay in used_refresh_ and still
      // count as reuse later.
      std::erase_if(refresh_tokens_, [&](const auto& entry) { return entry.second.family == spent->second; });
      error(response, 400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
      return;
    }
    const auto it = refresh_tokens_.find(token);
    if (it == refresh_tokens_.end()) {
      error(response, 400, "refresh_token_not_found", "Invalid Refresh Token: Refresh Token Not Found");
      return;
    }
    // Copied before erase(), which invalidates it.
    const Grant grant_of_token = it->second;
    refresh_tokens_.erase(it);
    used_refresh_.emplace(token, grant_of_token.family);
    // The new session keeps the family: a sign-in issues a family-1 token, and refreshing it
    // yields another token that is still family 1.
    send_json(response, 200, session_for(grant_of_token.email, grant_of_token.family));
    return;
  }
  // Any other grant_type, including a missing one.
  error(response, 400, "validation_failed", "Unsupported grant type");
}

// The lambda copies the shared_ptr, so the records live on while the server still runs the route.
// auth is captured by reference and must outlive the server's use of it.
PilotRecords::PilotRecords(LoopbackServer& game_server, const AuthService& auth) : server_(game_server) {
  server_.on("GET", "/launcher/pilot",
             [records = records_, &auth](const httplib::Request& request, httplib::Response& response) {
               const std::string header = request.get_header_value("Authorization");
               const std::string prefix = "Bearer ";
               const auto user =
                   header.starts_with(prefix) ? auth.user_of_access_token(header.substr(prefix.size())) : std::nullopt;
               if (!user) {
                 send_json(response, 401, {{"error", "session_expired"}});
                 return;
               }
               std::lock_guard lock(records->mutex);
               const auto it = records->by_user.find(*user);
               // The fallback serves only users without a record of their own.
               if (it == records->by_user.end() && records->fallback) {
                 response.set_content(records->fallback(*user), "application/json");
                 return;
               }
               if (it == records->by_user.end()) {
                 // With neither a record nor a fallback, the reply is a record of nulls with
                 // qualified false.
                 send_json(response, 200,
                           {{"callsign", nullptr}, {"simSeconds", nullptr}, {"qualified", false}, {"url", nullptr}});
                 return;
               }
               response.status = it->second.first;
               response.set_content(it->second.second, "application/json");
             });
}

void PilotRecords::set_fallback(std::function<std::string(const std::string& email)> record) {
  std::lock_guard lock(records_->mutex);
  records_->fallback = std::move(record);
}

void PilotRecords::set_record(const std::string& email, std::string body, int status) {
  std::lock_guard lock(records_->mutex);
  // Keyed by lower-cased e-mail, which matches the e-mail that an access token maps to.
  records_->by_user[lower(email)] = {status, std::move(body)};
}

}  // namespace talvenor::testing
