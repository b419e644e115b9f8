/*
 * Sends HTTP requests through one reused libcurl easy handle per client and follows redirects
 * itself, one hop at a time, so that each hop can change method, drop headers and pick its proxy.
 * For each hop stream sets the handle up afresh and fills a Hop that the header, body and progress
 * callbacks share through their user pointer. The header callback finds the Location or the final
 * head and asks the head handler, the body callback feeds chunks to the chunk handler, and the
 * progress callback aborts on cancellation, a stall or too low a speed. stream then reads the Hop
 * to answer, follow or fail; send is stream with the body gathered in memory.
 */
#include "platform/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>

namespace talvenor::platform {
namespace {

constexpr const char* builder_error_text = "builder error";
constexpr const char* send_error_text = "error sending request";
constexpr const char* redirect_error_text = "error following redirect";

// At most this many redirects are followed for one request; one more is an error.
constexpr int max_redirects = 10;
// Large receive buffers keep the number of callbacks (and of writes behind them) small.
constexpr long receive_buffer_bytes = 1L << 20;

// For example for_url(send_error_text, u) gives "error sending request for url (u)".
std::string for_url(std::string_view kind, std::string_view url) { return fmt::format("{} for url ({})", kind, url); }

// curl_global_init has to run before any easy handle is made; call_once runs it once per process,
// even when clients are built on several threads at once.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Used only for status_error_text; a code not listed, such as any 1xx to 3xx status, gives
// "<unknown status code>".
std::string_view reason_phrase(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

// A URL as the client names it in its texts: parsed and written back in normal form (scheme
// and host in lower case, an empty path written as "/").
struct ParsedUrl {
  // The whole URL in normal form: what is requested and what the error texts name.
  std::string text;
  // Picks the proxy and decides whether the URL is one the client will request at all.
  std::string scheme;
  // Compared on each redirect to decide whether credentials go along.
  std::string host;
};

// CURLU_NON_SUPPORT_SCHEME lets a URL with any scheme parse, so that stream can refuse a non-web
// scheme with the URL named; if any of the three parts cannot be got, the result is nullopt.
std::optional<ParsedUrl> parse_url(const std::string& url) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return std::nullopt;
  std::optional<ParsedUrl> parsed;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* text = nullptr;
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(handle, CURLUPART_URL, &text, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      // The strings are copied here, before the curl_free calls below release libcurl's buffers.
      parsed = ParsedUrl{text, scheme, host};
    }
    curl_free(text);
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(handle);
  return parsed;
}

// The Location of a redirect, resolved against the URL that answered with it; empty when it
// cannot be resolved.
std::string resolve_reference(const std::string& base, const std::string& reference) {
  CURLU* handle = curl_url();
  if (handle == nullptr) return {};
  std::string resolved;
  if (curl_url_set(handle, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_set(handle, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* text = nullptr;
    if (curl_url_get(handle, CURLUPART_URL, &text, 0) == CURLUE_OK) resolved = text;
    curl_free(text);
  }
  curl_url_cleanup(handle);
  return resolved;
}

// libcurl gives the scheme in lower case, so an exact compare suffices.
bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// 300 and 304 are not here, so such a response counts as the final head even with a Location.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// ASCII case-insensitive equality; strings of different lengths are never equal.
bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// An empty variable counts as unset: HTTP_PROXY="" falls through to http_proxy.
std::string first_env(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

// Proxies from the environment. libcurl reads most of these itself but deliberately ignores
// upper-case HTTP_PROXY, so the client chooses for every hop and hands libcurl the answer.
struct ProxySettings {
  // Empty means no proxy: libcurl treats an empty CURLOPT_PROXY as a direct connection and then
  // does not look at the environment itself.
  std::string http;
  std::string https;
  std::string no_proxy;

  // ALL_PROXY fills only the schemes left empty: with HTTPS_PROXY and ALL_PROXY set, https uses
  // its own and http uses ALL_PROXY.
  static ProxySettings from_environment() {
    const std::string all = first_env({"ALL_PROXY", "all_proxy"});
    ProxySettings settings;
    settings.http = first_env({"HTTP_PROXY", "http_proxy"});
    settings.https = first_env({"HTTPS_PROXY", "https_proxy"});
    if (settings.http.empty()) settings.http = all;
    if (settings.https.empty()) settings.https = all;
    settings.no_proxy = first_env({"NO_PROXY", "no_proxy"});
    return settings;
  }

  const std::string& for_scheme(std::string_view scheme) const { return scheme == "https" ? https : http; }
};

// Owns a curl_slist and frees it when it goes out of scope; a failed append returns null, so the
// list so far is kept and only that line is missing.
class HeaderList {
 public:
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list_); }
  void add(const std::string& line) {
    if (curl_slist* grown = curl_slist_append(list_, line.c_str())) list_ = grown;
  }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
};

// What one hop (one request, before any redirect) has seen so far.
struct Hop {
  CURL* curl = nullptr;
  std::string url;
  // Point to the handlers that stream was given; they live for the whole call.
  const HttpClient::HeadHandler* on_head = nullptr;
  const HttpClient::ChunkHandler* on_chunk = nullptr;

  bool head_seen = false;     // the final head of this hop arrived
  bool stopped = false;       // the head handler asked not to read the body
  bool discard_body = false;  // a redirect's own body
  std::string location;       // the Location header of the current head
  // Set on a redirect head with a Location; an empty string when it could not be resolved.
  std::optional<std::string> redirect_to;
  // A handler's failure or exception text; it decides the outcome over any libcurl error it
  // caused.
  std::optional<std::string> handler_error;
  HttpHead head;

  std::chrono::milliseconds stall_limit{0};
  std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
  // Bytes downloaded plus uploaded, as libcurl last reported them for this hop.
  curl_off_t moved = 0;

  // The body's speed, measured over whole windows from its head on.
  curl_off_t low_speed_bytes = 0;  // at least this many per window
  std::chrono::milliseconds low_speed_window{0};
  std::optional<std::chrono::steady_clock::time_point> window_start;
  curl_off_t window_start_moved = 0;

  // True when the window that has just ended moved too little; then starts the next one.
  bool too_slow(std::chrono::steady_clock::time_point now) {
    // The first window opens at the first progress call after the final head; a zero window turns
    // the check off.
    if (!head_seen || low_speed_window.count() <= 0) return false;
    if (!window_start) {
      window_start = now;
      window_start_moved = moved;
      return false;
    }
    // Checked only on progress calls, so a window may run past low_speed_window while the byte
    // threshold stays the same.
    if (now - *window_start < low_speed_window) return false;
    const bool slow = moved - window_start_moved < low_speed_bytes;
    window_start = now;
    window_start_moved = moved;
    return slow;
  }
};

// The client's sockets are made close-on-exec at once, so that no program started meanwhile
// by another thread inherits a connection.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}
// Set once, when the launcher is ending; never cleared.
std::atomic<bool> transfers_cancelled{false};

// libcurl calls this often while a transfer runs, and about once a second while nothing moves.
int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  // Once set, every running transfer aborts at its next progress call, and stream starts no
  // further hop.
  if (transfers_cancelled.load()) return 1;
  auto& hop = *static_cast<Hop*>(user);
  const auto now = std::chrono::steady_clock::now();
  // last_progress moves only when the byte totals change, so a stall is time without any byte
  // moved.
  if (downloaded + uploaded != hop.moved) {
    hop.moved = downloaded + uploaded;
    hop.last_progress = now;
  }
  const bool stalled = now - hop.last_progress > hop.stall_limit || hop.too_slow(now);
  // A nonzero return makes curl_easy_perform fail; stream then tells a body failure from a send or
  // redirect failure by how far the hop got.
  return stalled ? 1 : 0;  // 1 aborts the transfer
}

// Called for every header line; a blank line ends one response head.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  // Once the final head is out or a redirect is chosen, further header lines, such as trailers,
  // are passed over.
  if (hop.head_seen || hop.discard_body) return length;
  // Every status line starts a new head, for example after 100 Continue, so an earlier head's
  // Location is forgotten.
  if (line.starts_with("HTTP/")) {
    hop.location.clear();
    return length;
  }
  if (line != "\r\n" && line != "\n") {
    if (const auto colon = line.find(':');
        colon != std::string_view::npos && same_name(line.substr(0, colon), "location")) {
      // Leading blanks and tabs and trailing whitespace with the CRLF go: "Location:  /next\r\n"
      // gives "/next".
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.remove_suffix(1);
      hop.location = value;
    }
    return length;
  }

  // A blank line: this head is complete and libcurl already knows its status.
  long status = 0;
  curl_easy_getinfo(hop.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200) return length;  // an interim answer such as 100 Continue
  // A redirect status without a Location falls through and becomes the final head.
  if (is_redirect_status(status) && !hop.location.empty()) {
    hop.redirect_to = resolve_reference(hop.url, hop.location);
    hop.discard_body = true;
    return length;
  }
  // Stays -1 when the length is unknown; content_length is then left unset.
  curl_off_t declared = -1;
  curl_easy_getinfo(hop.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared);
  hop.head.status = status;
  hop.head.url = hop.url;
  if (declared >= 0) hop.head.content_length = static_cast<std::uint64_t>(declared);
  hop.head_seen = true;
  try {
    // Returning 0 from a header callback stops libcurl with an error; stopped lets stream still
    // return the head as a success, and no exception may cross libcurl's C frames.
    if (*hop.on_head && !(*hop.on_head)(hop.head)) {
      hop.stopped = true;
      return 0;  // ends the transfer without reading the body
    }
  } catch (const std::exception& error) {
    hop.handler_error = error.what();
    return 0;
  }
  return length;
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const std::size_t length = size * count;
  // A redirect's own body is consumed and dropped, so the transfer can end normally.
  if (hop.discard_body) return length;
  try {
    auto accepted = (*hop.on_chunk)(std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), length));
    if (!accepted) {
      hop.handler_error = std::move(accepted.error());
      // Returning less than length ends the transfer with a write error.
      return 0;
    }
  } catch (const std::exception& error) {
    hop.handler_error = error.what();
    return 0;
  }
  return length;
}

}  // namespace

// One easy handle per client, reused for every hop and request, so a client runs one request at a
// time.
struct HttpClient::Impl {
  CURL* curl = nullptr;
  HttpClientOptions options;
  ProxySettings proxies;
};

HttpClient::HttpClient() : HttpClient(HttpClientOptions{}) {}

HttpClient::HttpClient(HttpClientOptions options) : impl_(new Impl) {
  init_curl_once();
  impl_->curl = curl_easy_init();
  impl_->options = options;
  // Read once here, so later changes to the environment are not seen by this client.
  impl_->proxies = ProxySettings::from_environment();
}

HttpClient::~HttpClient() {
  if (impl_->curl != nullptr) curl_easy_cleanup(impl_->curl);
  delete impl_;
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  HttpResponse response;
  // An empty head handler: every head is accepted and its body appended, up to
  // max_body_bytes_in_memory.
  auto head = stream(request, {},
                     [&response](std::span<const std::byte> chunk) { return append_body_chunk(response.body, chunk); });
  if (!head) return fail(head.error());
  response.head = std::move(*head);
  return response;
}

Result<HttpHead> HttpClient::stream(const HttpRequest& request, const HeadHandler& on_head,
                                    const ChunkHandler& on_chunk) {
  const auto first = parse_url(request.url);
  // An unparsable URL has no normal form to name, so its error carries no URL.
  if (!first) return fail(builder_error_text);
  if (!is_web_scheme(first->scheme)) return fail(for_url(builder_error_text, first->text));
  if (impl_->curl == nullptr) return fail(for_url(builder_error_text, first->text));

  // Working copies: a redirect may change the URL, method, body and headers for later hops without
  // touching the request.
  ParsedUrl url = *first;
  std::string method = request.method;
  std::optional<std::string> body = request.body;
  auto headers = request.headers;
  const HttpClientOptions& options = impl_->options;

  // redirects counts the hops already followed: the tenth redirect is followed, an eleventh fails
  // at the check below.
  for (int redirects = 0;; ++redirects) {
    if (transfers_cancelled.load()) return fail(for_url(send_error_text, url.text));
    CURL* curl = impl_->curl;
    // A reset keeps the open connections, so following a redirect or a second request to the
    // same host reuses them.
    curl_easy_reset(curl);
    // A fresh Hop per hop; its address goes to the callbacks and stays valid until
    // curl_easy_perform returns.
    Hop hop;
    hop.curl = curl;
    hop.url = url.text;
    hop.on_head = &on_head;
    hop.on_chunk = &on_chunk;

    HeaderList header_list;
    for (const auto& [name, value] : headers) {
      std::string line = name;
      line += ": ";
      line += value;
      header_list.add(line);
    }
    header_list.add("Expect:");  // no 100-continue round trip before a body

    curl_easy_setopt(curl, CURLOPT_URL, url.text.c_str());
    // Only http and https are ever spoken, whatever a URL says.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // libcurl must not use signals, which would be unsafe in a process with many threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // followed below, one hop at a time
    // Chosen per hop, as a redirect may switch between http and https.
    curl_easy_setopt(curl, CURLOPT_PROXY, impl_->proxies.for_scheme(url.scheme).c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, impl_->proxies.no_proxy.c_str());
    // A proxy's CONNECT answers stay out of the header callback, so it sees only the server's
    // heads.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, receive_buffer_bytes);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    hop.stall_limit = options.stall_timeout;
    hop.low_speed_window = options.low_speed_window;
    // Multiplied before dividing to keep precision: 100 bytes per second over a 2500 ms window
    // gives 100 * 2500 / 1000 = 250 bytes, where dividing first would give 200.
    hop.low_speed_bytes = static_cast<curl_off_t>(options.low_speed_bytes_per_second *
                                                  static_cast<std::uint64_t>(options.low_speed_window.count()) / 1000);
    // The progress callback is only called with progress turned on.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &hop);
    // A long transfer has no total time limit; only the stall and low-speed limits end it.
    if (!request.long_transfer) {
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options.total_timeout.count()));
    }
    if (method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      const std::string& payload = body ? *body : std::string();
      // The size is set before COPYPOSTFIELDS so that libcurl copies exactly that many bytes,
      // binary ones included; the copy lets the payload go out of scope here.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
      curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, payload.c_str());
    } else if (method != "GET") {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body_bytes);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &hop);

    const CURLcode code = curl_easy_perform(curl);
    // The header list is freed at the end of this pass, so the handle must keep no pointer to it.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);

    // A handler's failure wins over libcurl's code, which it caused itself.
    if (hop.handler_error) return fail(std::move(*hop.handler_error));
    // A head handler that declined the body: a success although libcurl reported an abort.
    if (hop.stopped) return hop.head;
    if (code != CURLE_OK) {
      // The head was already handed out, so the failure came while the body was read.
      if (hop.head_seen) return fail(body_error_text);
      if (hop.redirect_to) return fail(for_url(redirect_error_text, url.text));
      return fail(for_url(send_error_text, url.text));
    }
    // The final head came and all its body went to the chunk handler.
    if (hop.head_seen) return hop.head;
    if (!hop.redirect_to) return fail(for_url(send_error_text, url.text));

    // A redirect.
    const auto next = parse_url(*hop.redirect_to);
    if (redirects >= max_redirects || !next || !is_web_scheme(next->scheme)) {
      return fail(for_url(redirect_error_text, url.text));
    }
    // The handle still holds the redirect's status.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Erases every header whose name matches any of the names, in any case.
    const auto drop_headers = [&headers](std::initializer_list<std::string_view> names) {
      std::erase_if(headers, [&](const auto& header) {
        return std::ranges::any_of(names, [&](std::string_view name) { return same_name(header.first, name); });
      });
    };
    // 301, 302 and 303 turn a POST into a GET without a body; 307 and 308 repeat it as it was.
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
      // HEAD stays HEAD; otherwise PUT with 303 becomes GET without body, while PUT with 302
      // repeats as it was.
      if (method != "HEAD") method = "GET";
      body.reset();
      drop_headers({"content-type", "content-length", "content-encoding", "transfer-encoding"});
    }
    // Credentials are meant for the host they were given for.
    if (!same_name(next->host, url.host)) drop_headers({"authorization", "cookie", "proxy-authorization"});
    // The next hop uses the resolved URL in normal form.
    url = *next;
  }
}

Result<void> append_body_chunk(std::string& body, std::span<const std::byte> chunk) {
  // Written as a subtraction so that body.size() + chunk.size() cannot overflow; with a limit of
  // 10, a body of 8 and a chunk of 3 fail, and the body stays unchanged.
  if (chunk.size() > max_body_bytes_in_memory - body.size()) return fail(body_error_text);
  body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  return {};
}
// One-way and process-wide: it ends transfers of every client, and later requests fail before
// sending.
void cancel_all_transfers() { transfers_cancelled.store(true); }

std::string status_error_text(long status, const std::string& url) {
  // Every status under 500 is called a client error; 404 for u gives "HTTP status client error
  // (404 Not Found) for url (u)".
  const char* kind = status < 500 ? "HTTP status client error" : "HTTP status server error";
  return fmt::format("{} ({} {}) for url ({})", kind, status, reason_phrase(status), url);
}

Result<Json> json_body(const HttpResponse& response) {
  auto value = parse_json(response.body);
  // Any parse failure gives the same decoding text, without the parser's detail.
  if (!value) return fail(decoding_error_text);
  return value;
}

}  // namespace talvenor::platform
