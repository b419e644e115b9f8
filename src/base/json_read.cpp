/*
 * Turns JSON values into typed results with readable failure texts such as "invalid type: string
 * \"x\", expected u64" or "missing field `id`". describe_json names the kind and value found,
 * using float_text for floats and quoted for strings; each read function checks the kind and
 * returns the value or that text. read_record drives a caller-supplied list of fields, accepting
 * either a positional array or an object whose members, including the marked repeats that
 * parse_json keeps, are matched to fields by key.
 */
#include "base/json_read.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

namespace talvenor {
namespace {

// Rust-style float text: the shortest digits that read back as the same number, written out
// without an exponent; whole-valued numbers keep a ".0" so that they read as floating point.
std::string float_text(double value) {
  // value != value holds only for NaN; infinities are told apart by sign.
  if (!std::isfinite(value)) return value != value ? "NaN" : (value < 0 ? "-inf" : "inf");
  char buffer[64];
  // to_chars without a precision gives the shortest digits that read back exactly, e.g. 1234.5
  // becomes "1.2345e+03", so digits is "12345" and the exponent is 3.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::string text;
  if (scientific.front() == '-') {
    text = "-";
    scientific.remove_prefix(1);
  }
  const std::size_t e = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exponent = std::stoi(std::string(scientific.substr(e + 1)));
  // For 1234.5, point is 4.
  const int point = exponent + 1;  // digits before the decimal point
  // e.g. 0.05 gives "5e-02", point -1, so the text is "0." then one zero then "5": "0.05".
  if (point <= 0) {
    text += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    text += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    text += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  return text;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

// Signed and unsigned integers are both described as "integer", so the text does not show which
// storage the value had.
std::string describe_json(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string:
      return "string " + quoted(value.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    // Binary values and any other remaining kind are described as bytes.
    default:
      return "bytes";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json(found), expected);
}

Result<std::string> read_string(const Json& value) {
  if (!value.is_string()) return fail(invalid_type(value, "a string"));
  return value.get<std::string>();
}

Result<std::optional<std::string>> read_optional_string(const Json& value) {
  if (value.is_null()) return std::optional<std::string>{};
  auto text = read_string(value);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

Result<bool> read_bool(const Json& value) {
  if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

Result<std::uint64_t> read_u64(const Json& value) {
  // An unsigned number passes as it is; a signed one only when non-negative, so -3 fails with
  // "invalid value: integer `-3`, expected u64", while a float such as 3.0 fails as an invalid
  // type.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto signed_value = value.get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
    return fail(fmt::format("invalid value: integer `{}`, expected u64", signed_value));
  }
  return fail(invalid_type(value, "u64"));
}

Result<std::optional<std::uint64_t>> read_optional_u64(const Json& value) {
  if (value.is_null()) return std::optional<std::uint64_t>{};
  auto number = read_u64(value);
  if (!number) return fail(number.error());
  return std::optional<std::uint64_t>(*number);
}

Result<void> read_record(const Json& value, std::string_view name, std::string_view array_expectation,
                         const std::vector<RecordField>& fields) {
  // Array form: element i goes to field i. A missing element fails only for a field required in
  // arrays, else that field's absent() runs; e.g. three fields, one element, field 1 required
  // gives "invalid length 1, expected " followed by array_expectation.
  if (value.is_array()) {
    const std::size_t given = value.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < given) {
        if (auto ok = fields[i].read(value[i]); !ok) return ok;
      } else if (fields[i].required_in_array) {
        return fail(fmt::format("invalid length {}, expected {}", i, array_expectation));
      } else {
        fields[i].absent();
      }
    }
    // Checked only after every field, so a field's read failure is reported before excess length.
    if (given > fields.size()) return fail("trailing characters");
    return {};
  }
  if (!value.is_object()) return fail(invalid_type(value, name));

  std::vector<bool> seen(fields.size(), false);
  for (const auto& [member, member_value] : value.items()) {
    // A marked repeat is matched under its original key, so {"id":1,"id":2} reaches the id field
    // twice and fails as duplicate; a repeat of an unknown key matches no field and is skipped
    // like any unknown member.
    const std::string_view repeated = duplicate_key_of(member);
    const std::string_view key = repeated.empty() ? std::string_view(member) : repeated;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      // The check comes before the read, so a repeated value is never read.
      if (seen[i]) return fail(fmt::format("duplicate field `{}`", key));
      if (auto ok = fields[i].read(member_value); !ok) return ok;
      seen[i] = true;
      break;
    }
  }
  // Fields are settled in list order, so absent() may already have run for earlier fields when a
  // later required one fails as missing.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (seen[i]) continue;
    if (fields[i].required_in_object) return fail(fmt::format("missing field `{}`", fields[i].key));
    fields[i].absent();
  }
  return {};
}

}  // namespace talvenor
