#include "base/json.hpp"

#include <vector>

namespace talvenor {
namespace {

constexpr std::string_view kDuplicatePrefix{"\0duplicate\0", 11};

// Builds the value while parsing, which is the only moment a repeated key or the nesting
// depth can be seen.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(Json& root) : root_(root) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool value) override { return put(Json(value)); }
  bool number_integer(number_integer_t value) override { return put(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return put(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return put(Json(value)); }
  bool string(string_t& value) override { return put(Json(std::move(value))); }
  bool binary(binary_t&) override { return fail_with("invalid JSON: binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    Json& object = *stack_.back();
    pending_key_ = object.contains(name) ? duplicate_key_mark(name) : std::move(name);
    // A key repeated a third time still needs a member name of its own.
    while (object.contains(pending_key_)) pending_key_ = duplicate_key_mark(pending_key_);
    return true;
  }

  bool parse_error(std::size_t, const std::string& last_token, const nlohmann::detail::exception& ex) override {
    if (!error_.empty()) return false;
    const std::string what = ex.what();
    if (what.find("; expected end of input") != std::string::npos) {
      error_ = "trailing characters";
    } else if (last_token.empty() || what.find("unexpected end of input") != std::string::npos) {
      error_ = "EOF while parsing a value";
    } else if (what.find("invalid string") != std::string::npos) {
      error_ = "invalid string";
    } else if (what.find("number overflow") != std::string::npos) {
      error_ = "number out of range";
    } else {
      error_ = "expected value";
    }
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool put(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
    } else {
      top[pending_key_] = std::move(value);
    }
    return true;
  }

  bool open(Json container) {
    if (static_cast<int>(stack_.size()) >= json_max_depth) return fail_with("recursion limit exceeded");
    Json* slot = nullptr;
    if (stack_.empty()) {
      root_ = std::move(container);
      slot = &root_;
    } else {
      Json& top = *stack_.back();
      if (top.is_array()) {
        top.push_back(std::move(container));
        slot = &top.back();
      } else {
        slot = &(top[pending_key_] = std::move(container));
      }
    }
    stack_.push_back(slot);
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  bool fail_with(std::string text) {
    error_ = std::move(text);
    return false;
  }

  Json& root_;
  std::vector<Json*> stack_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

std::string duplicate_key_mark(std::string_view key) {
  std::string mark(kDuplicatePrefix);
  mark.append(key);
  return mark;
}

std::string_view duplicate_key_of(std::string_view member) {
  if (!member.starts_with(kDuplicatePrefix)) return {};
  member.remove_prefix(kDuplicatePrefix.size());
  // A key repeated more than twice carries the mark more than once.
  while (member.starts_with(kDuplicatePrefix)) member.remove_prefix(kDuplicatePrefix.size());
  return member;
}

Result<Json> parse_json(std::string_view text) {
  // The library would skip a byte-order mark; the launcher's files must not start with one.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value");
  Json root;
  StrictBuilder builder(root);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true);
  if (!ok || !builder.error().empty()) {
    return fail(builder.error().empty() ? std::string("expected value") : builder.error());
  }
  return root;
}

std::string to_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace talvenor
