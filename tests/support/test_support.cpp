/*
 * Lets a test start a command-line tool and examine its exit code and output, and makes a
 * synthetic video stream. Running a tool joins most of the helpers: its path is mapped to one this
 * binary can reach, quoted into a shell line that redirects both outputs to files, and the files
 * are read back and then deleted. The stream is built apart from that, with its size patched in
 * last.
 */
#include "tests/support/test_support.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include "media/flv_format.h"
#include "tests/support/flv_builder.h"

namespace zorva::test_support {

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

// Nothing is escaped, so the text must not contain the enclosing quote character itself.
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

// The output files have fixed names, so runs that may overlap need a scratch directory each.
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
  // POSIX system() returns a wait status, not the exit code: exit code 3 typically arrives as 768.
  // -1 stands for a shell that did not exit normally.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  run.out = ReadText(out);
  run.err = ReadText(err);
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing and losing the result.
  std::filesystem::remove(out, ignored);
  std::filesystem::remove(err, ignored);
  return run;
}

// An FLV stream of `tags` video keyframes of 20000 bytes, 40 ms apart,
// after an onMetaData with its duration and size.
std::vector<unsigned char> KeyframeFlv(std::uint32_t tags) {
  Flv flv(1);
  // The 0 holds the place of the size; a number takes 8 bytes whatever its value, so patching it
  // later moves nothing.
  flv.Metadata({{"duration", tags * 0.04}, {"filesize", 0}});
  const std::uint32_t tagData = 20000;
  for (std::uint32_t i = 0; i < tags; ++i) {
    Bytes data(tagData);
    data[0] = 0x17;
    for (std::uint32_t j = 1; j < tagData; ++j) {
      // i * 31 sets the tags apart. j * 7 alone would repeat every 256 bytes, and j >> 8 shifts
      // each stretch: in tag 0, byte 1 is 7 and byte 257 is 8.
      data[j] = static_cast<unsigned char>(i * 31 + j * 7 + (j >> 8));
    }
    flv.Tag(media::flv::kVideoTag, i * 40, data);
  }
  flv.SetNumber("filesize", static_cast<double>(flv.size()));
  return flv.bytes();
}

}  // namespace zorva::test_support
