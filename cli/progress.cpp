#include "cli/progress.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace zorva {

void DrawProgress(const std::string& label, std::uint64_t done,
                  std::uint64_t total) {
  const int width = 30;
  int filled = total ? static_cast<int>(width * std::min(done, total) / total) : width;
  std::fprintf(stderr, "\r[%s%s] %.1f/%.1f MiB %s",
               std::string(filled, '#').c_str(),
               std::string(width - filled, ' ').c_str(),
               static_cast<double>(done) / (1024.0 * 1024.0),
               static_cast<double>(total) / (1024.0 * 1024.0), label.c_str());
  std::fflush(stderr);
}

void ClearProgress() {
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

struct ReadProgress::State {
  std::string label;
  std::uint64_t size = 0;
  std::uint64_t furthest = 0;
  std::uint64_t drawn = 0;
  bool on = true;
};

ReadProgress::ReadProgress(media::MediaFile* file, std::string label)
    : state_(std::make_shared<State>()) {
  state_->label = std::move(label);
  state_->size = file->size;
  // Redrawn every few MiB: often enough to move, rarely enough to cost
  // nothing against the reads.
  constexpr std::uint64_t kStep = 8 * 1024 * 1024;
  auto read = file->read;
  std::shared_ptr<State> state = state_;
  file->read = [read, state](std::uint64_t offset, unsigned char* buffer,
                             std::size_t count) {
    const std::size_t got = read(offset, buffer, count);
    if (!state->on) return got;
    // Only reads that carry on the pass move the bar: a look far ahead
    // (where the header says the stream ends) is not progress.
    if (offset > state->furthest) return got;
    state->furthest = std::max(state->furthest, offset + got);
    if (state->furthest >= state->drawn + kStep || state->furthest == state->size) {
      state->drawn = state->furthest;
      DrawProgress(state->label, state->furthest, state->size);
    }
    return got;
  };
}

ReadProgress::~ReadProgress() {
  state_->on = false;
  if (state_->drawn > 0) ClearProgress();
}

void ReadProgress::Restart(std::string label) {
  state_->label = std::move(label);
  state_->furthest = 0;
  state_->drawn = 0;
}

}  // namespace zorva
