#include "tests/support/test_support.h"

#include <cstdlib>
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

}  // namespace zorva::testing
