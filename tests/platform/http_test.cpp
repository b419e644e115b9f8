/*
 * Exercises HttpClient against a loopback server that each fixture starts, checking replies, exact
 * error texts, redirects, streaming, size bounds, socket flags, certificate checks and proxy
 * choice. HttpTest first unsets the upper and lower case proxy variables through a ScopedEnv,
 * whose destructor restores them after the test, so the machine's settings cannot steer a request.
 * Its get helper builds a request for a path on server_, and quick_ holds short limits for
 * requests that are meant to stall. Failures are compared as whole strings, so these tests fix the
 * wording callers see. ProxyTest adds a second loopback server that acts as a forward proxy.
 */
#include "platform/http.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_server.hpp"
#include "support/temp_home.hpp"

namespace talvenor::platform {
namespace {

using testing::Body;
using testing::LoopbackServer;

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  // The previous value is recorded before it is overwritten, so the destructor can put it back;
  // the final argument 1 makes setenv replace a value that already exists.
  void set(const char* name, const std::string& value) {
    remember(name);
    setenv(name, value.c_str(), 1);
  }
  // The old value is recorded first, so a variable that existed before is re-created when the
  // object is destroyed.
  void unset(const char* name) {
    remember(name);
    unsetenv(name);
  }
  // Walks the saved pairs in the order they were recorded: a name that had a value gets it back,
  // and a name that was absent is removed again.
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  // A null from getenv means the variable was absent, and it is kept as nullopt so that absent
  // stays distinct from empty. The text is copied into a std::string because a later setenv may
  // invalidate the pointer that getenv returned.
  void remember(const char* name) {
    const char* value = std::getenv(name);
    saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
  }
  // One entry per set or unset call, holding the name and its value just before that call.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// No proxy from the machine's environment may reach these tests.
class HttpTest : public ::testing::Test {
 protected:
  // Each test starts with these eight variables absent, so a proxy configured on the test machine
  // cannot intercept loopback requests.
  HttpTest() {
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy"}) {
      env_.unset(name);
    }
  }

  // Every field except the URL keeps HttpRequest's default, and the URL is server_'s address for
  // the given path.
  HttpRequest get(const std::string& path) {
    HttpRequest request;
    request.url = server_.url(path);
    return request;
  }

  // Members are destroyed in reverse order, so env_ is restored last, after server_ has been
  // destroyed.
  ScopedEnv env_;
  LoopbackServer server_;
  // The three durations are passed by position, so their meaning follows the field order of
  // HttpClientOptions.
  HttpClientOptions quick_{std::chrono::milliseconds(5000), std::chrono::seconds(2), std::chrono::milliseconds(20000)};
};

// Covers three successes: a sized body reports its Content-Length (11 for "hello world"); a body
// without a declared length reports nullopt but still arrives whole, all 300000 bytes; and a 404
// still comes back as a response.
TEST_F(HttpTest, GetGivesStatusDeclaredLengthFinalUrlAndBody) {
  server_.serve("/hello", Body::text("hello world"));
  Body unsized = Body::text(std::string(300'000, 'u'));
  // Without a declared length the client can only find the end of the body by reading until the
  // server finishes.
  unsized.declare_length = false;
  server_.serve("/unsized", unsized);
  server_.serve("/missing", Body::text("no such thing", 404));

  HttpClient client;
  auto hello = client.send(get("/hello"));
  ASSERT_TRUE(hello) << hello.error();
  EXPECT_EQ(hello->head.status, 200);
  EXPECT_EQ(hello->head.content_length, 11u);
  // head.url is the URL of the final response; with no redirect it equals the requested URL.
  EXPECT_EQ(hello->head.url, server_.url("/hello"));
  EXPECT_EQ(hello->body, "hello world");

  auto unsized_reply = client.send(get("/unsized"));
  ASSERT_TRUE(unsized_reply) << unsized_reply.error();
  EXPECT_EQ(unsized_reply->head.content_length, std::nullopt);
  EXPECT_EQ(unsized_reply->body, std::string(300'000, 'u'));

  // A status is not a failure of the client.
  auto missing = client.send(get("/missing"));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->head.status, 404);
  EXPECT_EQ(missing->body, "no such thing");
}

TEST_F(HttpTest, PostCarriesHeadersAndBody) {
  // The handler joins the apikey header, the Content-Type header and the body with '|', so the
  // single comparison further down checks that all three arrived unchanged.
  server_.on("POST", "/echo", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(
        request.get_header_value("apikey") + "|" + request.get_header_value("Content-Type") + "|" + request.body,
        "text/plain");
  });
  HttpRequest request;
  request.method = "POST";
  request.url = server_.url("/echo?grant_type=password");
  request.headers = {{"apikey", "key-1"}, {"Content-Type", "application/json"}};
  request.body = R"({"email":"a@b.c"})";
  HttpClient client;
  auto reply = client.send(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->body, R"(key-1|application/json|{"email":"a@b.c"})");
  // The query string reaches the server apart from the path: the request is recorded under "/echo"
  // with query "grant_type=password".
  EXPECT_EQ(server_.requests_to("/echo").at(0).query, "grant_type=password");
}

// Each row pairs a URL with the exact text that send must fail with. The rows cover a refused
// connection (port 1 on loopback), a string that is not a URL, an unsupported scheme, a body cut
// short with and without a declared length, a redirect to itself and a redirect to ftp.
TEST_F(HttpTest, FailureTexts) {
  Body truncated = Body::text(std::string(100'000, 't'));
  // The 100000-byte body is cut after 40000 bytes, so the reply ends before its declared length.
  truncated.truncate_after = 40'000;
  server_.serve("/truncated", truncated);
  Body truncated_chunks = truncated;
  truncated_chunks.declare_length = false;
  server_.serve("/truncated-chunks", truncated_chunks);
  Body stalled = Body::text(std::string(100'000, 's'));
  // The server sends 10000 bytes and then nothing more, while keeping the connection open.
  stalled.stall_after = 10'000;
  server_.serve("/stalled", stalled);
  // The handler blocks until the server stops, for at most a minute, so no response head ever
  // arrives and only the client's own limit can end the request.
  server_.on("GET", "/silent", [this](const httplib::Request&, httplib::Response& response) {
    server_.wait_for_stop(std::chrono::minutes(1));
    response.set_content("late", "text/plain");
  });
  server_.redirect("/loop", "/loop");
  server_.redirect("/to-ftp", "ftp://example.com/file");

  const std::string base = server_.base_url();
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:1/x", "error sending request for url (http://127.0.0.1:1/x)"},
      {"not a url", "builder error"},
      {"ftp://example.com", "builder error for url (ftp://example.com/)"},
      {base + "/truncated", "request or response body error"},
      {base + "/truncated-chunks", "request or response body error"},
      {base + "/loop", "error following redirect for url (" + base + "/loop)"},
      {base + "/to-ftp", "error following redirect for url (" + base + "/to-ftp)"},
  };
  // A body that stops partway is reported as a body error, but a server that never sends a head is
  // reported as a send error.
  const std::pair<std::string, std::string> stalls[] = {
      {base + "/stalled", "request or response body error"},
      {base + "/silent", "error sending request for url (" + base + "/silent)"},
  };
  HttpClient client;
  HttpClient impatient(quick_);  // only where the server never sends: a busy machine cannot fail it
  using Table = std::span<const std::pair<std::string, std::string>>;
  // Each table is paired with the client that runs it, so one loop covers both tables.
  const std::pair<Table, HttpClient*> runs[] = {{Table(cases), &client}, {Table(stalls), &impatient}};
  for (const auto& [table, with] : runs) {
    for (const auto& [url, text] : table) {
      HttpRequest request;
      request.url = url;
      request.long_transfer = true;
      auto reply = with->send(request);
      ASSERT_FALSE(reply) << url;
      EXPECT_EQ(reply.error(), text) << url;
    }
  }
}

// A server that sends a byte now and then is never silent for the stall limit; its body still
// counts as stalled once a whole window brought less than the low-speed limit.
TEST_F(HttpTest, ATrickledBodyIsStalled) {
  Body trickled = Body::text(std::string(1'000, 't'));
  trickled.chunk_bytes = 1;
  trickled.delay_per_chunk = std::chrono::milliseconds(20);  // at most 50 bytes a second
  server_.serve("/trickled", trickled);
  HttpClientOptions options;
  // A 500 ms window at 1024 bytes a second needs about 512 bytes. The trickle brings at most 25
  // bytes in that time, so the first complete window already counts as stalled.
  options.low_speed_bytes_per_second = 1024;
  options.low_speed_window = std::chrono::milliseconds(500);
  HttpClient client(options);
  HttpRequest request = get("/trickled");
  request.long_transfer = true;
  auto reply = client.send(request);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "request or response body error");
}

// /hop1 redirects to /end and each /hopN redirects to hop(N-1), using 302 for odd N and 301 for
// even N, so /hopN needs N redirects to reach /end.
TEST_F(HttpTest, RedirectsAreFollowedUpToTen) {
  server_.serve("/end", Body::text("arrived"));
  for (int i = 1; i <= 11; ++i) {
    // "hop" plus a number has no leading slash, so it is a relative reference resolved against
    // /hopN, which gives /hop(N-1).
    server_.redirect("/hop" + std::to_string(i), i == 1 ? "/end" : "hop" + std::to_string(i - 1), i % 2 ? 302 : 301);
  }
  HttpClient client;
  auto ten = client.send(get("/hop10"));
  ASSERT_TRUE(ten) << ten.error();
  EXPECT_EQ(ten->body, "arrived");
  EXPECT_EQ(ten->head.url, server_.url("/end"));

  // Eleven redirects are one too many. The error names /hop1, the URL whose redirect would have
  // been the eleventh one followed.
  auto eleven = client.send(get("/hop11"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error(), "error following redirect for url (" + server_.url("/hop1") + ")");
}

// After a 303 the POST becomes a GET without a body, so the GET handler answers "GET " with an
// empty body. A 307 repeats the POST with its body, which gives "POST payload".
TEST_F(HttpTest, RedirectedPostKeepsOrDropsItsBodyByStatus) {
  server_.on("GET", "/target", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("GET " + request.body, "text/plain");
  });
  server_.on("POST", "/target", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("POST " + request.body, "text/plain");
  });
  server_.redirect("/see-other", "/target", 303);
  server_.redirect("/temporary", "/target", 307);
  HttpClient client;
  for (const auto& [path, expected] : {std::pair{"/see-other", "GET "}, std::pair{"/temporary", "POST payload"}}) {
    HttpRequest request = get(path);
    request.method = "POST";
    request.body = "payload";
    auto reply = client.send(request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->body, expected) << path;
  }
}

TEST_F(HttpTest, CredentialsStayWithTheirHost) {
  server_.on("GET", "/whoami", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(
        "auth=" + request.get_header_value("Authorization") + " key=" + request.get_header_value("apikey"),
        "text/plain");
  });
  server_.redirect("/same", "/whoami");
  server_.redirect("/elsewhere", "http://localhost:" + std::to_string(server_.port()) + "/whoami");
  HttpClient client;
  for (const auto& [path, expected] :
       {std::pair{"/same", "auth=Bearer t key=k"}, std::pair{"/elsewhere", "auth= key=k"}}) {
    HttpRequest request = get(path);
    request.headers = {{"Authorization", "Bearer t"}, {"apikey", "k"}};
    auto reply = client.send(request);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->body, expected) << path;
  }
}

TEST_F(HttpTest, StreamDeliversChunksAndStopsWhenAsked) {
  Body big = Body::text(std::string(3'000'000, 'b'));
  // The 3000000-byte body is sent in 100000-byte pieces, so the chunk handler must run more than
  // once and must see every byte.
  big.chunk_bytes = 100'000;
  server_.serve("/big", big);
  Body stalled = Body::text("never");
  // With stall_after set to 0, the head is sent and then no body byte at all.
  stalled.stall_after = 0;
  server_.serve("/stalled", stalled);

  HttpClient client;
  std::size_t total = 0;
  int chunks = 0;
  // The second argument decides from the head whether the body is read. The third receives each
  // piece of the body, and its failure ends the transfer.
  auto head = client.stream(
      get("/big"), [](const HttpHead& h) { return h.status == 200; },
      [&](std::span<const std::byte> chunk) -> Result<void> {
        total += chunk.size();
        ++chunks;
        return {};
      });
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(total, 3'000'000u);
  EXPECT_GT(chunks, 1);

  // Declining the head ends the request at once: the stalled body is never waited for (which
  // would end in the client's stall failure after its one-minute limit).
  auto declined = client.stream(
      get("/stalled"), [](const HttpHead&) { return false; },
      [](std::span<const std::byte>) -> Result<void> { return fail("no chunk expected"); });
  ASSERT_TRUE(declined) << declined.error();
  EXPECT_EQ(declined->status, 200);

  // A chunk handler's failure comes back unchanged.
  auto refused = client.stream(get("/big"), {}, [](std::span<const std::byte>) -> Result<void> {
    return fail("No space left on device (os error 28)");
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No space left on device (os error 28)");
}

TEST_F(HttpTest, ABodyHeldInMemoryIsBounded) {
  // 16 << 20 is 16777216 bytes. A body of exactly that size is kept, and one byte more makes the
  // request fail.
  const std::size_t bound = std::size_t{16} << 20;
  server_.serve("/at-bound", Body::text(std::string(bound, 'a')));
  server_.serve("/past-bound", Body::text(std::string(bound + 1, 'a')));
  Body endless = Body::text("{");
  endless.declare_length = false;
  // With no declared length, the client can stop this body only by counting the bytes as they
  // arrive.
  endless.oversize_by = bound;
  server_.serve("/endless", endless);
  HttpClient client;
  auto at_bound = client.send(get("/at-bound"));
  ASSERT_TRUE(at_bound) << at_bound.error();
  EXPECT_EQ(at_bound->body.size(), bound);
  for (const char* path : {"/past-bound", "/endless"}) {
    auto past = client.send(get(path));
    ASSERT_FALSE(past) << path;
    EXPECT_EQ(past.error(), "request or response body error") << path;
  }
}

// The inodes of this process's TCP sockets whose remote end is `port`.
std::set<std::string> sockets_to_port(int port) {
  std::set<std::string> inodes;
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (std::stoi(remote.substr(remote.find(':') + 1), nullptr, 16) == port) inodes.insert(inode);
  }
  return inodes;
}

// The client's connection is close-on-exec while it is in use, so that no program started
// meanwhile inherits it.
TEST_F(HttpTest, TheClientsSocketIsCloseOnExec) {
  // The server runs in this process too, but the remote end of its accepted socket is the client's
  // port. Only the client's socket therefore matches, and it is inspected from the head callback
  // while the connection is still open.
  server_.serve("/hello", Body::text("hello"));
  HttpClient client;
  int client_sockets = 0;
  std::vector<std::string> inheritable;
  auto head = client.stream(
      get("/hello"),
      [&](const HttpHead&) {
        const std::set<std::string> to_server = sockets_to_port(server_.port());
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
          std::error_code error;
          const std::string target = std::filesystem::read_symlink(entry.path(), error).native();
          // "socket:[inode]"
          if (error || !target.starts_with("socket:[") || !to_server.contains(target.substr(8, target.size() - 9))) {
            continue;
          }
          ++client_sockets;
          const int flags = ::fcntl(std::stoi(entry.path().filename().native()), F_GETFD);
          if (flags >= 0 && (flags & FD_CLOEXEC) == 0) inheritable.push_back(target);
        }
        return true;
      },
      [](std::span<const std::byte>) -> Result<void> { return {}; });
  ASSERT_TRUE(head) << head.error();
  EXPECT_EQ(client_sockets, 1);
  EXPECT_EQ(inheritable, std::vector<std::string>{});
}

TEST_F(HttpTest, UrlsAreNamedInNormalForm) {
  server_.serve("/", Body::text("root"));
  HttpRequest request;
  // The scheme is given in capitals and the path is left empty. The reported URL has a lowercase
  // scheme and an added "/".
  request.url = "HTTP://127.0.0.1:" + std::to_string(server_.port());
  HttpClient client;
  auto reply = client.send(request);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->head.url, server_.base_url() + "/");
}

// Server certificates are checked: one that no trusted root vouches for is refused.
TEST(HttpTls, UntrustedCertificateIsRefused) {
  testing::TempHome home;
  const auto cert = home.root() / "cert.pem";
  const auto key = home.root() / "key.pem";
  const std::string make_cert =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
      "subjectAltName=IP:127.0.0.1 -keyout '" +
      key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(make_cert.c_str()), 0);
  httplib::SSLServer server(cert.c_str(), key.c_str());
  server.Get(
      "/x", [](const httplib::Request&, httplib::Response& response) { response.set_content("secret", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/x";
  HttpClient client;
  HttpRequest request;
  request.url = url;
  auto reply = client.send(request);
  // The server is stopped and its thread joined before any assertion, because an ASSERT that
  // returns early would destroy a joinable std::thread, and that terminates the program.
  server.stop();
  serving.join();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "error sending request for url (" + url + ")");
}

TEST(HttpTexts, StatusErrorText) {
  // 4xx codes read "client error" and 5xx codes read "server error". A code with no standard
  // reason phrase, such as 499 or 599, reads "<unknown status code>".
  const std::tuple<long, const char*> cases[] = {
      {400, "HTTP status client error (400 Bad Request) for url (https://x/y)"},
      {404, "HTTP status client error (404 Not Found) for url (https://x/y)"},
      {418, "HTTP status client error (418 I'm a teapot) for url (https://x/y)"},
      {429, "HTTP status client error (429 Too Many Requests) for url (https://x/y)"},
      {499, "HTTP status client error (499 <unknown status code>) for url (https://x/y)"},
      {500, "HTTP status server error (500 Internal Server Error) for url (https://x/y)"},
      {503, "HTTP status server error (503 Service Unavailable) for url (https://x/y)"},
      {599, "HTTP status server error (599 <unknown status code>) for url (https://x/y)"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_error_text(status, "https://x/y"), text);
}

TEST(HttpTexts, JsonBody) {
  HttpResponse response;
  // Whitespace around the value is accepted. HTML, an empty body and text after the value all fail
  // with the same message.
  response.body = R"( {"a": [1, 2]} )";
  auto value = json_body(response);
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["a"][1], 2);
  for (const char* body : {"<html>nope</html>", "", "{\"a\": 1} x"}) {
    response.body = body;
    auto bad = json_body(response);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "error decoding response body");
  }
}

// A forward proxy: it answers every request it is handed with the target it was asked for.
class ProxyTest : public HttpTest {
 protected:
  ProxyTest() {
    // The proxy receives the absolute URL as its request target, so the route is registered under
    // the full URL and the reply echoes that target back.
    proxy_.on("GET", "http://launcher.test/x", [](const httplib::Request& request, httplib::Response& response) {
      response.set_content("proxied " + request.target, "text/plain");
    });
  }
  // A new client is built on each call, after the caller has set its variables.
  Result<HttpResponse> fetch(const std::string& url) {
    HttpClient client(quick_);
    HttpRequest request;
    request.url = url;
    return client.send(request);
  }
  LoopbackServer proxy_;
};

TEST_F(ProxyTest, UpperAndLowerCaseVariablesAreHonoured) {
  // Each variable is set on its own. The body begins with "proxied" only if the request went
  // through proxy_.
  for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
    ScopedEnv scoped;
    scoped.set(name, proxy_.base_url());
    auto reply = fetch("http://launcher.test/x");
    ASSERT_TRUE(reply) << name << ": " << reply.error();
    EXPECT_EQ(reply->body, "proxied http://launcher.test/x") << name;
  }
}

TEST_F(ProxyTest, NoProxyAndOtherSchemesGoDirect) {
  server_.serve("/direct", Body::text("direct"));
  ScopedEnv scoped;
  scoped.set("HTTPS_PROXY", proxy_.base_url());  // for https only
  auto direct = fetch(server_.url("/direct"));
  ASSERT_TRUE(direct) << direct.error();
  EXPECT_EQ(direct->body, "direct");

  scoped.set("HTTP_PROXY", proxy_.base_url());
  scoped.set("NO_PROXY", "127.0.0.1");
  auto bypassed = fetch(server_.url("/direct"));
  ASSERT_TRUE(bypassed) << bypassed.error();
  EXPECT_EQ(bypassed->body, "direct");
  EXPECT_TRUE(proxy_.requests().empty());
}

}  // namespace
}  // namespace talvenor::platform
