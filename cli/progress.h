// The progress bar the commands draw on standard error when it is a
// terminal: a save's title, a check's or a repair's file.
#ifndef ZORVA_CLI_PROGRESS_H_
#define ZORVA_CLI_PROGRESS_H_

#include <cstdint>
#include <memory>
#include <string>

#include "media/media_check.h"

namespace zorva {

// Draws "[####      ] 12.0/40.0 MiB label" over the line.
void DrawProgress(const std::string& label, std::uint64_t done,
                  std::uint64_t total);
// Clears the line the bar was drawn on.
void ClearProgress();

// Makes the reads of a file draw the bar: the furthest byte read so far of
// the file's size. The file may outlive it: its reads then draw nothing.
class ReadProgress {
 public:
  ReadProgress(media::MediaFile* file, std::string label);
  ~ReadProgress();
  ReadProgress(const ReadProgress&) = delete;
  ReadProgress& operator=(const ReadProgress&) = delete;

  // A new pass over the file: the bar starts again, under `label`.
  void Restart(std::string label);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zorva

#endif  // ZORVA_CLI_PROGRESS_H_
