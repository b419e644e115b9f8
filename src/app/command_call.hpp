#pragma once

// One command call of the page as the shell hands it over: the name, the arguments and the
// reply channel on which exactly one answer is sent.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace talvenor::app {

using Bytes = std::vector<std::uint8_t>;
// Normally a JSON value; the shell can also deliver a raw byte payload.
using Payload = std::variant<Json, Bytes>;

// Settles a call exactly once. The first answer wins and later ones are ignored; a responder
// dropped without an answer rejects the call, so no page call waits forever.
class Responder {
 public:
  using Deliver = std::function<void(bool ok, Json value)>;

  explicit Responder(Deliver deliver) : deliver_(std::move(deliver)) {}
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void resolve(Json value) { settle(true, std::move(value)); }
  void reject(Json value) { settle(false, std::move(value)); }
  // Success with the value, or failure with the error text as a JSON string.
  void answer(Result<Json> result);
  bool settled() const { return settled_.load(); }

 private:
  void settle(bool ok, Json value);

  Deliver deliver_;
  std::atomic<bool> settled_{false};
};

using Reply = std::shared_ptr<Responder>;

struct CommandCall {
  std::string name;
  Payload payload;
  Reply reply;
};

}  // namespace talvenor::app
