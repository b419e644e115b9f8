/*
 * Finds out whether a newer launcher is offered. check_for_update fills each endpoint's
 * placeholders and tries the endpoints in order. Three URLs must pass check_transport, which
 * allows https and, only when enabled, plain http to a loopback host: each request's URL, the URL
 * it ended at after redirects, and the offered download URL. read_update_reply turns a 204 into no
 * update, parses a 200 body and checks its version and date. It returns an offer only when the
 * offered version has higher precedence than the running one. offer_answer shapes an offer and its
 * resource id as JSON for the page.
 */
#include "shell/updater/update_check.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>

#include "base/json_read.hpp"

namespace talvenor::shell::updater {
namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  // The next search starts after the inserted value, so a value that itself contains the
  // placeholder is not replaced again and the loop ends.
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal parts.
  if (!host.starts_with("127.")) return false;
  int parts = 0;
  while (!host.empty()) {
    const auto dot = host.find('.');
    const auto part = host.substr(0, dot);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || part.size() > 3 || error != std::errc{} || end != part.data() + part.size() || value > 255) {
      return false;
    }
    ++parts;
    host = dot == std::string_view::npos ? std::string_view{} : host.substr(dot + 1);
    if (dot != std::string_view::npos && host.empty()) return false;
  }
  return parts == 4;
}

// The host of an http URL's authority (no user part allowed), without its port.
std::optional<std::string_view> http_host(std::string_view rest) {
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  // An authority with a user part is refused outright, so text before an @ can never stand in for
  // the host.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  if (authority.starts_with("[")) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return std::nullopt;
    // The brackets are kept so the host compares equal to "[::1]"; after the closing bracket only
    // a port may follow.
    return authority.substr(0, close + 1);
  }
  // Everything before the first colon: "localhost:8080/x" gives "localhost".
  return authority.substr(0, authority.find(':'));
}

bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  if (at + count > text.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

struct UpdateReply {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

Result<UpdateReply> read_reply_record(const Json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "an update object"));
  UpdateReply reply;
  const auto string_into = [](std::string& target) {
    return [&target](const Json& v) -> Result<void> {
      auto text = read_string(v);
      if (!text) return fail(text.error());
      target = std::move(*text);
      return {};
    };
  };
  const auto optional_into = [](std::optional<std::string>& target) {
    return [&target](const Json& v) -> Result<void> {
      auto text = read_optional_string(v);
      if (!text) return fail(text.error());
      target = std::move(*text);
      return {};
    };
  };
  // version, url and signature fill plain strings, and notes and pub_date fill optional ones. Each
  // reader writes straight into reply through the reference it captured.
  auto read = read_record(value, "struct UpdateReply", "struct UpdateReply with 5 elements",
                          {
                              {"version", true, true, string_into(reply.version)},
                              {"notes", false, false, optional_into(reply.notes)},
                              {"pub_date", false, false, optional_into(reply.pub_date)},
                              {"url", true, true, string_into(reply.url)},
                              {"signature", true, true, string_into(reply.signature)},
                          });
  if (!read) return fail(read.error());
  return reply;
}

Result<std::optional<UpdateOffer>> check_endpoint(platform::HttpClient& http, const std::string& url,
                                                  const UpdaterSettings& settings) {
  // The URL is checked before anything is sent. The URL the reply finally came from after
  // redirects is checked again below.
  if (auto allowed = check_transport(url, settings.allow_loopback_http); !allowed) return fail(allowed.error());
  platform::HttpRequest request;
  request.url = url;
  request.headers.emplace_back("Accept", "application/json");
  auto response = http.send(request);
  if (!response) return fail(response.error());
  // A redirect must not lead the check off https either.
  if (auto allowed = check_transport(response->head.url, settings.allow_loopback_http); !allowed) {
    return fail(allowed.error());
  }
  return read_update_reply(*response, settings);
}

}  // namespace

std::string fill_endpoint(std::string_view endpoint, const UpdaterSettings& settings) {
  // For example, "/{{target}}/{{arch}}/{{current_version}}" with linux, x86_64 and 1.2.0 becomes
  // "/linux/x86_64/1.2.0".
  std::string url(endpoint);
  replace_all(url, "{{target}}", settings.target);
  replace_all(url, "{{arch}}", settings.arch);
  replace_all(url, "{{current_version}}", settings.current_version);
  return url;
}

Result<void> check_transport(std::string_view url, bool allow_loopback_http) {
  constexpr std::string_view https = "https://";
  constexpr std::string_view http = "http://";
  if (url.starts_with(https) && url.size() > https.size()) return {};
  // Plain http passes only when allowed and when its host is loopback. Anything else, other
  // schemes included, fails with the URL in the text.
  if (allow_loopback_http && url.starts_with(http)) {
    const auto host = http_host(url.substr(http.size()));
    if (host && is_loopback_host(*host)) return {};
  }
  return fail(fmt::format(fmt::runtime(insecure_url_text), url));
}

bool is_rfc3339(std::string_view t) {
  int year, month, day, hour, minute, second;
  // read_digits at 0 guards the first access. The size check of 20 (19 characters of date and time
  // plus at least one zone character) then makes every fixed index below valid.
  if (!read_digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !read_digits(t, 5, 2, month) || t[7] != '-' ||
      !read_digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') || !read_digits(t, 11, 2, hour) || t[13] != ':' ||
      !read_digits(t, 14, 2, minute) || t[16] != ':' || !read_digits(t, 17, 2, second)) {
    return false;
  }
  // Second 60 is accepted, as RFC 3339 allows a leap second. The month check runs first because
  // days_in_month needs a month from 1 to 12.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60) {
    return false;
  }
  std::size_t at = 19;
  // A fraction needs at least one digit after the dot; any number of digits is accepted.
  if (t[at] == '.') {
    const auto start = ++at;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
    if (at == start) return false;
  }
  const auto zone = t.substr(at);
  if (zone == "Z" || zone == "z") return true;
  int offset_hour, offset_minute;
  // The rest must be exactly "Z", "z" or a six-character offset such as "+05:30", with hours up to
  // 23 and minutes up to 59.
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && read_digits(zone, 1, 2, offset_hour) &&
         zone[3] == ':' && read_digits(zone, 4, 2, offset_minute) && offset_hour <= 23 && offset_minute <= 59;
}

Result<std::optional<UpdateOffer>> read_update_reply(const platform::HttpResponse& response,
                                                     const UpdaterSettings& settings) {
  const auto& head = response.head;
  // 204 means no update. Any other non-200 status is an error, with the platform's text for 4xx
  // and 5xx.
  if (head.status == 204) return std::optional<UpdateOffer>{};
  if (head.status != 200) {
    if (head.status >= 400 && head.status <= 599) return fail(platform::status_error_text(head.status, head.url));
    return fail(fmt::format(fmt::runtime(unexpected_status_text), head.status, head.url));
  }
  const auto unreadable = [](std::string_view why) {
    return fail(fmt::format(fmt::runtime(unreadable_reply_text), why));
  };

  // Each problem with the reply's content is wrapped in the unreadable-reply text, checked in this
  // order: JSON, record shape, version, date, download URL.
  auto json = parse_json(response.body);
  if (!json) return unreadable(json.error());
  auto reply = read_reply_record(*json);
  if (!reply) return unreadable(reply.error());
  auto offered = parse_semantic_version(reply->version);
  if (!offered) return unreadable(offered.error());
  if (reply->pub_date && !is_rfc3339(*reply->pub_date)) {
    return unreadable(fmt::format("`pub_date` {} is not an RFC 3339 date", *reply->pub_date));
  }
  if (auto allowed = check_transport(reply->url, settings.allow_loopback_http); !allowed)
    return unreadable(allowed.error());

  auto running = parse_semantic_version(settings.current_version);
  // A running version that does not parse is reported as it is, not as an unreadable reply.
  if (!running) return fail(running.error());
  // Only strictly greater precedence is offered. Offering 1.2.0 while running 1.2.0 gives no
  // update; offering 1.3.0 gives an offer.
  if (compare_precedence(*offered, *running) != std::strong_ordering::greater) return std::optional<UpdateOffer>{};

  UpdateOffer offer;
  offer.version = std::move(*offered);
  offer.version_text = std::move(reply->version);
  offer.current_version = settings.current_version;
  offer.date = std::move(reply->pub_date);
  offer.notes = std::move(reply->notes);
  offer.url = std::move(reply->url);
  offer.signature = std::move(reply->signature);
  return std::optional<UpdateOffer>(std::move(offer));
}

Result<std::optional<UpdateOffer>> check_for_update(platform::HttpClient& http, const UpdaterSettings& settings) {
  if (settings.endpoints.empty()) return fail(no_endpoints_text);
  std::string last_failure;
  for (const auto& endpoint : settings.endpoints) {
    // Any failure moves on to the next endpoint, while any answer stops the loop, no-update
    // included. If the first of three endpoints fails and the second answers 204, the third is
    // never asked. If all fail, the last failure is returned.
    auto answer = check_endpoint(http, fill_endpoint(endpoint, settings), settings);
    if (answer) return answer;
    last_failure = std::move(answer.error());
  }
  return fail(last_failure);
}

Json offer_answer(const UpdateOffer& offer, std::uint32_t rid) {
  Json answer = Json::object();
  answer["rid"] = rid;
  answer["currentVersion"] = offer.current_version;
  answer["version"] = offer.version_text;
  // An absent date or notes becomes JSON null rather than a missing key. version is the offered
  // text as written, not the parsed form.
  answer["date"] = offer.date ? Json(*offer.date) : Json(nullptr);
  answer["body"] = offer.notes ? Json(*offer.notes) : Json(nullptr);
  return answer;
}

}  // namespace talvenor::shell::updater
