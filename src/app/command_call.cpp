/*
 * Settles each call once: the atomic flag lets only the first settle deliver, and a destructor
 * rejects a call that was never answered, using a fixed text.
 */
#include "app/command_call.hpp"

namespace talvenor::app {

inline constexpr const char* unanswered_text = "The command ended without an answer.";

Responder::~Responder() {
  if (!settled_.load()) settle(false, Json(unanswered_text));
}

void Responder::answer(Result<Json> result) {
  if (result) {
    resolve(std::move(*result));
  } else {
    reject(Json(std::move(result.error())));
  }
}

void Responder::settle(bool ok, Json value) {
  if (settled_.exchange(true)) return;
  if (deliver_) deliver_(ok, std::move(value));
}

}  // namespace talvenor::app
