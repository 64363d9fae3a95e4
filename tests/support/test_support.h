// Helpers shared by the test suites: paths of the build tree as a test
// binary reaches them, reading a file as text, and running zorva-cache.
#ifndef ZORVA_TESTS_SUPPORT_TEST_SUPPORT_H_
#define ZORVA_TESTS_SUPPORT_TEST_SUPPORT_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zorva::test_support {

// A path of the build tree (UTF-8, as CMake gives it) as this test binary
// reaches it: under Wine the Unix root is drive Z:.
std::filesystem::path BuildTreePath(const std::string& unixPath);
std::filesystem::path BuildTreePath(const std::wstring& unixPath);

// The whole file as bytes; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& path);

// One argument for the shell that runs the tool, taken literally.
std::string Arg(const std::string& text);

// A path in double quotes, for a command line.
std::string Quoted(const std::filesystem::path& path);

struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `tool` (a build-tree path) with `args`, already quoted as needed,
// through the shell; its output goes through files in `scratch`.
ToolRun RunTool(const std::string& tool, const std::filesystem::path& scratch,
                const std::string& args);

#ifdef ZORVA_CLI_PATH
// Runs the zorva-cache of this build.
inline ToolRun RunCli(const std::filesystem::path& scratch,
                      const std::string& args) {
  return RunTool(ZORVA_CLI_PATH, scratch, args);
}
#endif

// An FLV stream of `tags` video keyframes of 20000 bytes, 40 ms apart,
// after an onMetaData with its duration and size: a title that can be
// joined across a missing piece.
std::vector<unsigned char> KeyframeFlv(std::uint32_t tags);

}  // namespace zorva::test_support

#endif  // ZORVA_TESTS_SUPPORT_TEST_SUPPORT_H_
