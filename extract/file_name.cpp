#include "extract/file_name.h"

#include <cstring>

namespace zorva {

std::string SanitizeFileName(const std::string& name) {
  std::string sanitized = name;
  for (char& byte : sanitized) {
    if (byte != 0 && std::strchr("\\/:*?\"<>|", byte) != nullptr) byte = '_';
  }
  return sanitized;
}

std::string NumberedFileName(const std::string& utf8Name, unsigned number) {
  std::string suffix = " (" + std::to_string(number) + ")";
  std::string::size_type dot = utf8Name.rfind('.');
  if (dot == std::string::npos || dot == 0) return utf8Name + suffix;
  return utf8Name.substr(0, dot) + suffix + utf8Name.substr(dot);
}

}  // namespace zorva
