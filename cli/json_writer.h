// The JSON the commands print and their reports hold, in one layout: an
// object on one line ({"id": "x", "pieces": 3}), the lists of a document
// one item a line. A writer of our own: nlohmann/json would need a
// serializer of its own for this layout and for numbers cut to three
// decimals, longer than this.
#ifndef ZORVA_CLI_JSON_WRITER_H_
#define ZORVA_CLI_JSON_WRITER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorva {

// A JSON string of `text`, control characters escaped; bytes that are not
// UTF-8 become U+FFFD, so the result is always valid UTF-8.
std::string JsonString(const std::string& text);
bool IsValidUtf8(const std::string& text);
// A number for JSON and CSV: up to three decimals, no trailing zeros;
// "null" when it is not finite.
std::string Number(double value);
// JSON values that may be unknown: null then.
std::string JsonNumber(const std::optional<double>& value);
std::string JsonInteger(const std::optional<std::uint64_t>& value);

// One object, its members in the order they are added.
class JsonObject {
 public:
  JsonObject& Text(const char* key, const std::string& text);
  // Null when `text` is empty.
  JsonObject& TextOrNull(const char* key, const std::string& text);
  JsonObject& TextOrNull(const char* key, const char* text);
  JsonObject& Integer(const char* key, const std::optional<std::uint64_t>& value);
  JsonObject& Number(const char* key, const std::optional<double>& value);
  JsonObject& Bool(const char* key, bool value);
  // `json` is a value already written: an object, a list, null.
  JsonObject& Value(const char* key, const std::string& json);
  std::string Json() const { return text_ + "}"; }

 private:
  std::string text_ = "{";
};

// A list on one line: [1, 2] or [{...}, {...}].
std::string JsonList(const std::vector<std::string>& values);
std::string JsonList(const std::vector<std::uint32_t>& numbers);

// A document's list, one item a line, its closing bracket indented by
// `depth` (0 for a list that is the document, 1 for a member of it):
// "[\n  a,\n  b\n ]", or "[]".
std::string JsonLines(const std::vector<std::string>& items, int depth);
// The same, printed as each item comes, for output that should show as
// far as it got: what goes before the item at `position`, and what closes
// a list of `count` items.
std::string JsonLineBefore(std::size_t position);
std::string JsonLinesEnd(std::size_t count, int depth);

}  // namespace zorva

#endif  // ZORVA_CLI_JSON_WRITER_H_
