#include "tests/hardening/hardening_support.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>
#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace zorva::testing {

WatchedSave::WatchedSave() : dir_(outer_.path() / "save") {
  std::filesystem::create_directory(dir_);
}

std::vector<std::string> WatchedSave::StrayItems() const {
  std::vector<std::string> stray;
  for (auto it = std::filesystem::recursive_directory_iterator(outer_.path());
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::filesystem::path& path = it->path();
    bool saveDir = path == dir_;
    bool fileInSave = path.parent_path() == dir_ && it->is_regular_file() &&
                      !it->is_symlink();
    if (!saveDir && !fileInSave) {
      stray.push_back(path.lexically_relative(outer_.path()).u8string());
    }
  }
  return stray;
}

Bytes PayloadReader::Payload(std::uint32_t k) {
  Bytes payload(kPayloadSize);
  std::size_t got = source_->ReadAt(BlockOffset(k) + kBlockHeaderSize,
                                    payload.data(), payload.size());
  payload.resize(got);
  return payload;
}

Bytes PayloadReader::Chain(const std::vector<std::uint32_t>& blocks) {
  Bytes chained;
  for (std::uint32_t k : blocks) {
    Bytes payload = Payload(k);
    chained.insert(chained.end(), payload.begin(), payload.end());
  }
  return chained;
}

Bytes Chain(const CacheFixture& fixture,
            const std::vector<std::uint32_t>& blocks) {
  return PayloadReader(fixture).Chain(blocks);
}

std::filesystem::path BuildTreePath(const std::string& unixPath) {
#ifdef _WIN32
  if (!unixPath.empty() && unixPath[0] == '/') {
    return std::filesystem::u8path("Z:" + unixPath).make_preferred();
  }
#endif
  return std::filesystem::u8path(unixPath);
}

std::string Quoted(const std::filesystem::path& path) {
  return "\"" + path.u8string() + "\"";
}

namespace {

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

ToolRun RunTool(const std::filesystem::path& scratch, const std::string& args) {
  std::filesystem::path out = scratch / "tool-stdout.txt";
  std::filesystem::path err = scratch / "tool-stderr.txt";
  std::string command = Quoted(BuildTreePath(ZORVA_CLI_PATH)) + " " + args +
                        " > " + Quoted(out) + " 2> " + Quoted(err);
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
