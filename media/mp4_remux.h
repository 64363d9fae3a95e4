// Writing an FLV stream as MP4 without re-encoding. H.264 video with AAC
// or MP3 audio (or none) fits MP4 as it is: the tags' payloads become the
// MP4's samples byte for byte, and only the boxes around them are new.
//
// The file is laid out to play while it downloads: `ftyp`, then `moov`
// (one track per stream: `avcC` from the AVC sequence header, `esds` from
// the AAC AudioSpecificConfig or for MP3 object type 0x6B (0x69 for the
// MPEG-2 rates), the sample tables, an edit list that keeps each track's
// start as the FLV had it),
// then `mdat`. The samples go out as the FLV comes in, so the room for
// `moov` is kept ahead of them: sized from the first megabyte of tags,
// with a `free` box over what is left; a stream whose index outgrows it
// is written again with the room it needs.
//
// Times: every track counts in milliseconds, as FLV does, so each sample
// keeps its FLV decode time and composition offset.
#ifndef ZORVA_MEDIA_MP4_REMUX_H_
#define ZORVA_MEDIA_MP4_REMUX_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/media_reader.h"

namespace zorva {
namespace media {

// What keeps a stream from MP4, for each front end to word in its own
// language. `detail` holds what the kind names: the codec ("flv1",
// "screen", "VP6", "Nellymoser"; empty for one without a name), the media
// time in seconds ("12.3"), or the byte offset of a tag.
enum class Mp4Problem {
  kNone,
  kNotFlv,               // not FLV (ASF, RealMedia, unknown)
  kNoH264Video,
  kVideoCodec,           // detail: the codec
  kAudioCodec,           // detail: the codec
  kEncrypted,            // detail: the tag's offset, or empty for the probe
  kDamagedTag,           // detail: the tag's offset
  kVideoTagCutShort,     // detail: the tag's offset
  kAudioTagCutShort,     // detail: the tag's offset
  kAvcHeaderCutShort,
  kAvcHeaderUnreadable,
  kAvcChanges,           // detail: seconds
  kVideoBeforeHeader,
  kAudioCodecChanges,    // detail: seconds
  kAacHeaderEmpty,
  kAacHeaderCutShort,
  kAacChanges,           // detail: seconds
  kAacBeforeHeader,
  kVideoTimesGoBack,     // detail: seconds
  kAudioTimesGoBack,     // detail: seconds
  kIndexTooLarge,
  kNoTags,
};

struct Mp4Refusal {
  Mp4Problem problem = Mp4Problem::kNone;
  std::string detail;
};

// The refusal in one English line, as the command line prints it: "flv1
// video has no MP4 form that players accept".
std::string Mp4RefusalText(const Mp4Refusal& refusal);

// Whether an FLV stream can be written as MP4, judged from its first tags
// (the first video and audio tags' codecs). `whyNot` is one line for a
// user, e.g. "flv1 video has no MP4 form that players accept"; `refusal`
// the same for a front end to word.
struct Mp4Fit {
  bool fits = false;
  std::string whyNot;
  Mp4Refusal refusal;
};

// Reads the tags at the start of `stream` (a title's pieces or a file).
// A stream that is not FLV does not fit ("only FLV with H.264 video can be
// written as MP4").
Mp4Fit ProbeMp4Fit(const MediaPieces& stream);

// Where the MP4 goes: `append` adds bytes at the file's end, `overwrite`
// rewrites bytes already appended (the room kept for `moov`).
struct Mp4Output {
  WriteBytes append;
  std::function<bool(std::uint64_t offset, const unsigned char* data,
                     std::size_t size)>
      overwrite;
};

// Takes the bytes of an FLV file in order (its header, then its tags, as a
// save writes them, in pieces of any size) and writes the MP4 of its tags.
// Script tags are left out, and so is a tag cut short at the end.
class FlvToMp4 {
 public:
  enum class Outcome {
    kWritten,      // the MP4 is whole
    kRoomTooSmall, // write it again from the start with room roomNeeded()
    kNotMp4,       // the stream cannot be MP4 here; whyNot() says why
    kWriteFailed,  // append or overwrite returned false
  };

  // `flvBytes`: how long the FLV file will be, which sizes the room kept
  // for `moov`. `room`: exactly this room instead (a second attempt).
  FlvToMp4(std::uint64_t flvBytes, Mp4Output output,
           std::optional<std::uint64_t> room = std::nullopt);
  ~FlvToMp4();
  FlvToMp4(const FlvToMp4&) = delete;
  FlvToMp4& operator=(const FlvToMp4&) = delete;

  // The next bytes of the FLV file. False once the MP4 cannot be written
  // (a failed write, or a stream that turned out not to fit).
  bool Write(const unsigned char* data, std::size_t size);
  // The same for bytes that the caller appends to the file itself right
  // after this call (a copy the system makes): they are read, not written.
  // The room for `moov` is appended first, sized from what was read by
  // then. Write and Observe may take turns.
  bool Observe(const unsigned char* data, std::size_t size);
  // After the FLV's last byte: writes `moov` into its room.
  Outcome Finish();

  // After kNotMp4, or a false Write that was not a failed write: why the
  // stream cannot be MP4 ("the H.264 parameters change at 12.3 s"). Empty
  // after a failed write.
  const std::string& whyNot() const;
  const Mp4Refusal& refusal() const;
  // After kRoomTooSmall: the room to give the second attempt.
  std::uint64_t roomNeeded() const;
  // After kWritten: the MP4's length and the media time it holds.
  std::uint64_t bytesWritten() const;
  std::optional<double> seconds() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The MP4 of a whole FLV file in memory (tests, small files): nullopt with
// `whyNot` when it cannot be one.
std::optional<std::vector<unsigned char>> FlvToMp4Bytes(
    const unsigned char* flv, std::size_t size, std::string* whyNot);

}  // namespace media
}  // namespace zorva

#endif  // ZORVA_MEDIA_MP4_REMUX_H_
