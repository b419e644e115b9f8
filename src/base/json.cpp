#include "base/json.hpp"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace talvenor {
namespace {

constexpr std::string_view kDuplicatePrefix{"\0duplicate\0", 11};

// The member name of the `count`th repeat of `key`: the prefix, the count and a NUL, then the
// key. The count keeps every repeat's name distinct without growing with the repeats.
std::string repeat_mark(std::string_view key, std::size_t count) {
  std::string mark(kDuplicatePrefix);
  mark += std::to_string(count);
  mark += '\0';
  mark += key;
  return mark;
}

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
    Frame& frame = stack_.back();
    // A name that looks like a mark is marked itself, so that no member can pass for a
    // repeat of another key.
    if (frame.names.contains(name) || name.starts_with(kDuplicatePrefix)) {
      std::size_t& repeats = frame.repeats[name];
      std::string mark;
      do {
        mark = repeat_mark(name, ++repeats);
      } while (frame.names.contains(mark));
      pending_key_ = std::move(mark);
    } else {
      pending_key_ = std::move(name);
    }
    frame.names.insert(pending_key_);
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
  // An open container; for an object, every member name it holds, so that a key is checked
  // and added in constant time (the ordered object itself can only be searched from the start).
  struct Frame {
    Json* value;
    std::unordered_set<std::string> names;
    std::unordered_map<std::string, std::size_t> repeats;
  };

  Json& add_to(Json& top, Json value) {
    if (top.is_array()) {
      top.push_back(std::move(value));
      return top.back();
    }
    // Names are unique by now (key() made them so); the map's own insert would search.
    auto& members = static_cast<Json::object_t::Container&>(top.get_ref<Json::object_t&>());
    return members.emplace_back(std::move(pending_key_), std::move(value)).second;
  }

  bool put(Json value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return true;
    }
    add_to(*stack_.back().value, std::move(value));
    return true;
  }

  bool open(Json container) {
    if (static_cast<int>(stack_.size()) >= json_max_depth) return fail_with("recursion limit exceeded");
    Json* slot = nullptr;
    if (stack_.empty()) {
      root_ = std::move(container);
      slot = &root_;
    } else {
      slot = &add_to(*stack_.back().value, std::move(container));
    }
    stack_.push_back(Frame{slot, {}, {}});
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
  std::vector<Frame> stack_;
  std::string pending_key_;
  std::string error_;
};

}  // namespace

std::string_view duplicate_key_of(std::string_view member) {
  if (!member.starts_with(kDuplicatePrefix)) return {};
  member.remove_prefix(kDuplicatePrefix.size());
  const std::size_t end = member.find('\0');
  if (end == std::string_view::npos) return {};
  return member.substr(end + 1);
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
