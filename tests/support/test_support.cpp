#include "tests/support/test_support.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace zorva::testing {

std::filesystem::path BuildTreePath(const std::string& unixPath) {
#ifdef _WIN32
  if (!unixPath.empty() && unixPath[0] == '/') {
    return std::filesystem::u8path("Z:" + unixPath).make_preferred();
  }
#endif
  return std::filesystem::u8path(unixPath);
}

std::filesystem::path BuildTreePath(const std::wstring& unixPath) {
  std::filesystem::path path(unixPath);
#ifdef _WIN32
  if (!unixPath.empty() && unixPath[0] == L'/') {
    path = std::filesystem::path(L"Z:" + unixPath).make_preferred();
  }
#endif
  return path;
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Arg(const std::string& text) {
#ifdef _WIN32
  return "\"" + text + "\"";
#else
  return "'" + text + "'";
#endif
}

std::string Quoted(const std::filesystem::path& path) {
  return "\"" + path.u8string() + "\"";
}

ToolRun RunTool(const std::string& tool, const std::filesystem::path& scratch,
                const std::string& args) {
  std::filesystem::path out = scratch / "tool-stdout.txt";
  std::filesystem::path err = scratch / "tool-stderr.txt";
  std::string command = Quoted(BuildTreePath(tool)) + " " + args + " > " +
                        Quoted(out) + " 2> " + Quoted(err);
#ifdef _WIN32
  // cmd.exe strips the outer quotes of a line that starts with a quote.
  command = "\"" + command + "\"";
#endif
  int status = std::system(command.c_str());
  ToolRun run;
#ifdef _WIN32
  run.exitCode = status;
#else
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  run.out = ReadText(out);
  run.err = ReadText(err);
  std::error_code ignored;
  std::filesystem::remove(out, ignored);
  std::filesystem::remove(err, ignored);
  return run;
}

// An FLV stream of `tags` video keyframes of 20000 bytes, 40 ms apart,
// after an onMetaData with its duration and size.
std::vector<unsigned char> KeyframeFlv(std::uint32_t tags) {
  using Bytes = std::vector<unsigned char>;
  Bytes b = {'F', 'L', 'V', 1, 1, 0, 0, 0, 9, 0, 0, 0, 0};
  auto be = [](Bytes& to, std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      to.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
  };
  auto tag = [&](unsigned type, const Bytes& data, std::uint32_t ms) {
    b.push_back(static_cast<unsigned char>(type));
    be(b, data.size(), 3);
    be(b, ms & 0xFFFFFF, 3);
    b.push_back(static_cast<unsigned char>(ms >> 24));
    be(b, 0, 3);
    b.insert(b.end(), data.begin(), data.end());
    be(b, data.size() + 11, 4);
  };
  auto number = [&](Bytes& to, const std::string& name, double value) {
    be(to, name.size(), 2);
    to.insert(to.end(), name.begin(), name.end());
    to.push_back(0x00);
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    be(to, bits, 8);
  };
  const std::uint32_t tagData = 20000;
  Bytes meta = {0x02, 0, 10};
  const std::string onMetaData = "onMetaData";
  meta.insert(meta.end(), onMetaData.begin(), onMetaData.end());
  meta.push_back(0x08);
  be(meta, 2, 4);
  number(meta, "duration", tags * 0.04);
  const std::size_t sizeAt = b.size() + 11 + meta.size() + 2 + 8 + 1;
  number(meta, "filesize", 0);
  meta.insert(meta.end(), {0, 0, 0x09});
  tag(18, meta, 0);
  for (std::uint32_t i = 0; i < tags; ++i) {
    Bytes data(tagData);
    data[0] = 0x17;
    for (std::uint32_t j = 1; j < tagData; ++j) {
      data[j] = static_cast<unsigned char>(i * 31 + j * 7 + (j >> 8));
    }
    tag(9, data, i * 40);
  }
  const double size = static_cast<double>(b.size());
  std::uint64_t bits;
  std::memcpy(&bits, &size, sizeof bits);
  for (int i = 0; i < 8; ++i) {
    b[sizeAt + i] = static_cast<unsigned char>(bits >> (8 * (7 - i)));
  }
  return b;
}

}  // namespace zorva::testing
