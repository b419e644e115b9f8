/*
 * Builds the JSON POST requests of the hosted authentication service and turns its replies into
 * results. Every request carries the publishable key as the `apikey` header and a compact JSON
 * body of string members. send_for_json makes a fresh HTTP client, sends and parses the whole body
 * before the status is looked at, so an unparseable body fails even when the status alone would.
 * Sign-up and the password grant map an error status to auth_error_message, the refresh grant to
 * the expiry text, and recovery reads only the reply's head. trim_email decodes UTF-8 at both ends
 * to strip White_Space.
 */
#include "accounts/auth_client.hpp"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <utility>

#include "platform/http.hpp"

namespace talvenor::accounts {
namespace {

// The code points of the Unicode White_Space property.
constexpr std::array<char32_t, 25> white_space = {
    0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
    0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

// A linear scan over the 25 code points.
bool is_white_space(char32_t c) {
  for (const char32_t w : white_space) {
    if (w == c) return true;
  }
  return false;
}

// Continuation bytes (10xxxxxx) and lead bytes 0xF8 and above give 0, which decode_at treats as
// malformed; for example 0xE3 gives 3.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// The code point of the well-formed sequence at `at`, with its length; none when malformed.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = sequence_length(lead);
  // A sequence that would run past the end of the text counts as malformed.
  if (length == 0 || at + length > text.size()) return std::nullopt;
  // `0x7F >> length` keeps the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3, 0x07
  // for 4. For "é" (C3 A9): 0xC3 & 0x1F = 0x03, then (0x03 << 6) | (0xA9 & 0x3F) = 0xE9.
  char32_t c = length == 1 ? lead : (lead & (0x7F >> length));
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  return std::pair{c, length};
}

std::string json_body_text(std::initializer_list<std::pair<const char*, std::string_view>> members) {
  // Written in the order given, which callers keep in ascending byte order of the keys.
  Json body = Json::object();
  for (const auto& [key, value] : members) body[key] = std::string(value);
  return to_compact(body);
}

platform::HttpRequest post(const app::ServiceSettings& services, std::string url, std::string body) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  // The publishable key goes in a header; no access token is ever attached here.
  request.headers = {{"apikey", services.auth_publishable_key}, {"Content-Type", "application/json"}};
  request.body = std::move(body);
  return request;
}

struct ParsedReply {
  long status;
  Json body;
};

// Sends the request and parses the whole reply before its status is looked at.
Result<ParsedReply> send_for_json(const platform::HttpRequest& request) {
  platform::HttpClient client;
  auto response = client.send(request);
  if (!response) return fail(response.error());
  auto body = platform::json_body(*response);
  if (!body) return fail(body.error());
  return ParsedReply{response->head.status, std::move(*body)};
}

bool succeeded(long status) { return status <= 299; }

Result<Json> credential_request(const platform::HttpRequest& request) {
  auto reply = send_for_json(request);
  if (!reply) return fail(reply.error());
  if (!succeeded(reply->status)) {
    return fail(auth_error_message(static_cast<std::uint16_t>(reply->status), reply->body));
  }
  return std::move(reply->body);
}

}  // namespace

std::string trim_email(std::string_view email) {
  std::size_t begin = 0;
  // The front loop stops at the first malformed or non-White_Space code point, so a bad byte ends
  // the trim rather than being skipped.
  while (begin < email.size()) {
    const auto decoded = decode_at(email, begin);
    if (!decoded || !is_white_space(decoded->first)) break;
    begin += decoded->second;
  }
  std::size_t end = email.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(email[start]) & 0xC0) == 0x80) --start;
    const auto decoded = decode_at(email, start);
    if (!decoded || start + decoded->second != end || !is_white_space(decoded->first)) break;
    end = start;
  }
  // For " a@b" followed by U+3000 (E3 80 80): the front drops the space, the back steps from byte
  // 6 to the lead at 4, decodes U+3000 ending at 7 and trims it, then stops at 'b', giving "a@b".
  return std::string(email.substr(begin, end - begin));
}

std::string auth_error_message(std::uint16_t status, const Json& reply) {
  if (reply.is_object()) {
    // The first key present decides: a present value that is not a string stops the search, so
    // {"error_description": null, "msg": "x"} gives the fallback, not "x".
    for (const char* key : {"error_description", "msg", "error"}) {
      const auto it = reply.find(key);
      if (it == reply.end()) continue;
      if (it->is_string()) return it->get<std::string>();
      break;
    }
  }
  // With a status of 400 the fallback reads "Authentication failed (400).".
  return fmt::format(fmt::runtime(authentication_failed_text), status);
}

Result<Json> signup_request(const app::ServiceSettings& services, std::string_view email, std::string_view password) {
  // Only the e-mail is trimmed; the password is sent exactly as given.
  return credential_request(post(services, fmt::format("{}/auth/v1/signup", services.auth_base_url),
                                 json_body_text({{"email", trim_email(email)}, {"password", password}})));
}

Result<Json> password_grant(const app::ServiceSettings& services, std::string_view email, std::string_view password) {
  return credential_request(post(services, fmt::format("{}/auth/v1/token?grant_type=password", services.auth_base_url),
                                 json_body_text({{"email", trim_email(email)}, {"password", password}})));
}

Result<Json> refresh_token_grant(const app::ServiceSettings& services, std::string_view refresh_token,
                                 std::string_view account_email) {
  // The reply goes through send_for_json rather than credential_request, so any error status,
  // whatever its body says, becomes the expiry message naming `account_email`.
  auto reply =
      send_for_json(post(services, fmt::format("{}/auth/v1/token?grant_type=refresh_token", services.auth_base_url),
                         json_body_text({{"refresh_token", refresh_token}})));
  if (!reply) return fail(reply.error());
  if (!succeeded(reply->status)) return fail(fmt::format(fmt::runtime(session_expired_text), account_email));
  return std::move(reply->body);
}

Result<void> recovery_request(const app::ServiceSettings& services, std::string_view email) {
  // The redirect address goes into the query exactly as configured.
  auto request = post(
      services, fmt::format("{}/auth/v1/recover?redirect_to={}", services.auth_base_url, services.password_reset_url),
      json_body_text({{"email", trim_email(email)}}));
  platform::HttpClient client;
  long status = 0;
  // Returning false from the head callback ends the exchange after the head, and the body sink
  // discards anything it is given.
  auto head = client.stream(
      request,
      [&status](const platform::HttpHead& received) {
        status = received.status;
        return false;  // the reply body is not read
      },
      [](std::span<const std::byte>) -> Result<void> { return {}; });
  if (!head) return fail(head.error());
  // An error status gives the fixed text; the service's own message is not used.
  if (!succeeded(status)) return fail(reset_email_failed_text);
  return {};
}

}  // namespace talvenor::accounts
