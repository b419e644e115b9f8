/*
 * Derives the update URL template and the fixed check path for a Windows x86_64 launcher at
 * running_version_, and registers replies on the borrowed http server; offer answers the check
 * with a JSON offer pointing at this server's installer.
 */
#include "support/update_server.hpp"

#include "base/json.hpp"

namespace talvenor::testing {

std::string UpdateServer::endpoint_template() const {
  return http.url("/launcher/update/{{target}}/{{arch}}/{{current_version}}");
}

std::string UpdateServer::check_path() const { return "/launcher/update/windows/x86_64/" + running_version_; }

void UpdateServer::answer_check(int status, std::string json) {
  // A 204 gets an empty text body, so any json passed with it is dropped.
  http.serve(check_path(), status == 204 ? Body::text("", 204) : Body::json(std::move(json), status));
}

void UpdateServer::offer(const std::string& version, const std::string& signature) {
  const Json reply = {{"version", version},
                      {"notes", "Faster start-up."},
                      {"pub_date", "2026-12-01T10:00:00Z"},
                      {"url", installer_url()},
                      {"signature", signature}};
  answer_check(200, reply.dump());
}

}  // namespace talvenor::testing
