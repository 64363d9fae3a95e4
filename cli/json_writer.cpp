/*
 * Builds JSON text by string concatenation, from single values up to objects and lists. Strings
 * and numbers are turned into JSON text first; the object and list builders then paste that text
 * in unchanged, so whatever reaches them must already be valid JSON. Unknown values and numbers
 * that are not finite come out as null.
 */
#include "cli/json_writer.h"

#include <cmath>
#include <cstdio>

#include "extract/file_name.h"

namespace zorva {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  // Bytes that do not decode become U+FFFD: the text is always UTF-8.
  for (const DecodedCharacter& character : DecodeCodePage(text, 65001)) {
    if (!character.valid) {
      out += "\\ufffd";
      continue;
    }
    // The first byte is enough to choose a case: in UTF-8 the lead byte of a longer character is
    // 0x80 or above, so it matches none of these ASCII cases.
    unsigned char c = static_cast<unsigned char>(character.utf8[0]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Controls, and what would reorder the text shown around them,
        // as escapes: the text stays exact, a terminal shows it as it is.
        if (IsControlOrFormatCharacter(character.utf8)) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x",
                        CodePointOfUtf8(character.utf8));
          out += escaped;
        } else {
          out += character.utf8;
        }
    }
  }
  return out + "\"";
}

// Uses the same decoding as JsonString, so true means that JsonString would put no U+FFFD in place
// of a bad byte.
bool IsValidUtf8(const std::string& text) {
  for (const DecodedCharacter& character : DecodeCodePage(text, 65001)) {
    if (!character.valid) return false;
  }
  return true;
}

std::string Number(double value) {
  if (!std::isfinite(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  std::string out = text;
  while (!out.empty() && out.back() == '0') out.pop_back();
  // The zeros stop at the point, so whole numbers keep their own: 100 goes "100.000", "100.",
  // "100", while 2.5 ends as "2.5".
  if (!out.empty() && out.back() == '.') out.pop_back();
  // A small negative value rounds to zero but keeps its sign: -0.0001 gives "-0.000", then "-0".
  return out == "-0" ? "0" : out;
}

std::string JsonNumber(const std::optional<double>& value) {
  return value ? Number(*value) : "null";
}

std::string JsonInteger(const std::optional<std::uint64_t>& value) {
  return value ? std::to_string(*value) : "null";
}

JsonObject& JsonObject::Value(const char* key, const std::string& json) {
  // The text starts as "{", so a length above 1 means a member is already there and needs a comma
  // after it.
  if (text_.size() > 1) text_ += ", ";
  text_ += JsonString(key) + ": " + json;
  return *this;
}

JsonObject& JsonObject::Text(const char* key, const std::string& text) {
  return Value(key, JsonString(text));
}

JsonObject& JsonObject::TextOrNull(const char* key, const std::string& text) {
  return Value(key, text.empty() ? std::string("null") : JsonString(text));
}

JsonObject& JsonObject::TextOrNull(const char* key, const char* text) {
  // A null pointer becomes an empty string, and so null. The explicit std::string picks the other
  // overload; a plain const char* would call this one again.
  return TextOrNull(key, std::string(text ? text : ""));
}

JsonObject& JsonObject::Integer(const char* key,
                                const std::optional<std::uint64_t>& value) {
  return Value(key, JsonInteger(value));
}

JsonObject& JsonObject::Number(const char* key,
                               const std::optional<double>& value) {
  return Value(key, JsonNumber(value));
}

JsonObject& JsonObject::Bool(const char* key, bool value) {
  return Value(key, value ? "true" : "false");
}

std::string JsonList(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += (i ? ", " : "") + values[i];
  }
  return out + "]";
}

std::string JsonList(const std::vector<std::uint32_t>& numbers) {
  std::vector<std::string> values;
  for (std::uint32_t number : numbers) values.push_back(std::to_string(number));
  return JsonList(values);
}

std::string JsonLineBefore(std::size_t position) {
  return position ? ",\n  " : "\n  ";
}

std::string JsonLinesEnd(std::size_t count, int depth) {
  // With no items the bracket follows "[" directly, giving "[]" with no line break.
  return count ? "\n" + std::string(depth, ' ') + "]" : std::string("]");
}

std::string JsonLines(const std::vector<std::string>& items, int depth) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += JsonLineBefore(i) + items[i];
  }
  return out + JsonLinesEnd(items.size(), depth);
}

}  // namespace zorva
