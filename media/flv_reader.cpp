// FLV: a 9-byte header, then tags, each followed by its PreviousTagSize;
// big-endian. The first script tag, onMetaData, is AMF0 and may hold the
// file's size and duration and a keyframe index.
//
// Checked: the header's signature and data offset; per tag, its type
// (audio 8, video 9, script 18), stream id 0, the data size against the
// bytes present and the PreviousTagSize that follows (data size + 11);
// onMetaData's values, parsed to a bounded depth inside the tag's own
// bytes, with numbers taken only when finite. Left unchecked: the audio
// and video data inside the tags, timestamps going backwards, and whether
// the keyframe index points at real tags. After a gap, a tag is trusted
// only when it and the next two pass, their times do not go back, and, in
// a stream with video, the first is a video keyframe.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "media/format_reader.h"

namespace zorva {
namespace media {
namespace {

constexpr std::size_t kFileHeaderSize = 9;
constexpr std::size_t kTagHeaderSize = 11;
constexpr std::size_t kPreviousTagSizeSize = 4;
constexpr unsigned kAudioTag = 8, kVideoTag = 9, kScriptTag = 18;
constexpr int kMaxAmfDepth = 8;
// After a gap, this many tags in a row must pass before one is trusted.
constexpr int kResumeTags = 3;
constexpr unsigned kKeyframe = 1;  // a video tag's frame type, its top 4 bits
// Beyond 2^53 a double no longer holds every byte count.
constexpr double kLargestExactCount = 9007199254740992.0;

// AMF0 value markers.
enum : unsigned char {
  kNumber = 0x00, kBoolean = 0x01, kString = 0x02, kObject = 0x03,
  kNull = 0x05, kUndefined = 0x06, kReference = 0x07, kEcmaArray = 0x08,
  kObjectEnd = 0x09, kStrictArray = 0x0A, kDate = 0x0B, kLongString = 0x0C,
};

// What onMetaData holds that a cut needs; offsets are in the stream.
struct Metadata {
  std::optional<double> duration;
  std::optional<std::uint64_t> durationAt;
  std::optional<double> fileSize;
  std::optional<std::uint64_t> fileSizeAt;
  std::optional<std::uint64_t> keyframesKeyAt;  // the name "keyframes"
  double lastKeyframePosition = -1;
};

// A bounded AMF0 reader over one script tag's data.
class AmfReader {
 public:
  AmfReader(const std::vector<unsigned char>& data, std::uint64_t base,
            Metadata* meta)
      : data_(data), base_(base), meta_(meta) {}

  bool ReadOnMetaData() {
    std::string name;
    if (!Take(1) || data_[at_ - 1] != kString || !ReadName(&name) ||
        name != "onMetaData") {
      return false;
    }
    return Value(0, Context::kTop);
  }

 private:
  enum class Context { kTop, kKeyframes, kFilePositions, kOther };

  bool Take(std::size_t count) {
    if (count > data_.size() - at_) return false;
    at_ += count;
    return true;
  }

  bool ReadName(std::string* name, std::uint64_t* nameAt = nullptr) {
    if (!Take(2)) return false;
    const std::size_t length = Be16(&data_[at_ - 2]);
    if (nameAt) *nameAt = base_ + at_;
    if (!Take(length)) return false;
    name->assign(reinterpret_cast<const char*>(&data_[at_ - length]), length);
    return true;
  }

  // Properties up to the end marker (00 00 09).
  bool Properties(int depth, Context context) {
    for (;;) {
      std::string name;
      std::uint64_t nameAt = 0;
      if (!ReadName(&name, &nameAt)) return false;
      if (name.empty() && at_ < data_.size() && data_[at_] == kObjectEnd) {
        ++at_;
        return true;
      }
      Context inner = Context::kOther;
      if (context == Context::kTop) {
        if (name == "keyframes") {
          meta_->keyframesKeyAt = nameAt;
          inner = Context::kKeyframes;
        }
        if (at_ < data_.size() && data_[at_] == kNumber) {
          if (name == "duration") {
            meta_->durationAt = base_ + at_ + 1;
          } else if (name == "filesize") {
            meta_->fileSizeAt = base_ + at_ + 1;
          }
        }
      } else if (context == Context::kKeyframes && name == "filepositions") {
        inner = Context::kFilePositions;
      }
      const std::size_t valueAt = at_;
      if (!Value(depth + 1, inner)) return false;
      if (context == Context::kTop && data_[valueAt] == kNumber) {
        const double number = BeDouble(&data_[valueAt + 1]);
        if (name == "duration") meta_->duration = number;
        if (name == "filesize") meta_->fileSize = number;
      }
    }
  }

  bool Value(int depth, Context context) {
    if (depth > kMaxAmfDepth || !Take(1)) return false;
    switch (data_[at_ - 1]) {
      case kNumber:
        if (!Take(8)) return false;
        if (context == Context::kFilePositions) {
          const double position = BeDouble(&data_[at_ - 8]);
          if (std::isfinite(position)) {
            meta_->lastKeyframePosition =
                std::max(meta_->lastKeyframePosition, position);
          }
        }
        return true;
      case kBoolean: return Take(1);
      case kString: {
        std::string ignored;
        return ReadName(&ignored);
      }
      case kLongString: {
        if (!Take(4)) return false;
        return Take(Be32(&data_[at_ - 4]));
      }
      case kNull:
      case kUndefined: return true;
      case kReference: return Take(2);
      case kDate: return Take(10);
      case kObject: return Properties(depth, context);
      case kEcmaArray: return Take(4) && Properties(depth, context);
      case kStrictArray: {
        if (!Take(4)) return false;
        const std::uint32_t count = Be32(&data_[at_ - 4]);
        // Each value takes a byte at least: the count cannot outrun the data.
        if (count > data_.size() - at_) return false;
        for (std::uint32_t i = 0; i < count; ++i) {
          if (!Value(depth + 1, context)) return false;
        }
        return true;
      }
      default: return false;
    }
  }

  const std::vector<unsigned char>& data_;
  std::uint64_t base_;
  Metadata* meta_;
  std::size_t at_ = 0;
};

class FlvReader : public FormatReader {
 public:
  explicit FlvReader(StreamBytes& bytes) : bytes_(bytes) {}

  StreamHeader ReadHeader() override {
    StreamHeader header;
    unsigned char head[kFileHeaderSize];
    if (!bytes_.Read(0, sizeof head, head) || head[3] != 1) return header;
    const std::uint32_t dataOffset = Be32(head + 5);
    if (dataOffset < kFileHeaderSize ||
        !bytes_.Contains(dataOffset, kPreviousTagSizeSize)) {
      return header;
    }
    firstTag_ = std::uint64_t{dataOffset} + kPreviousTagSizeSize;
    header.valid = true;

    // onMetaData, when the first tag is a whole script tag.
    std::uint32_t dataSize = 0;
    unsigned type = 0;
    if (!CheckTag(bytes_, firstTag_, bytes_.size(), &type, &dataSize, nullptr) ||
        type != kScriptTag) {
      return header;
    }
    std::vector<unsigned char> data(dataSize);
    if (!bytes_.Read(firstTag_ + kTagHeaderSize, dataSize, data.data())) {
      return header;
    }
    AmfReader amf(data, firstTag_ + kTagHeaderSize, &meta_);
    if (!amf.ReadOnMetaData()) {
      // Half-read values are not trusted; a broken index is not disabled.
      meta_ = Metadata{};
      return header;
    }
    const std::uint64_t metadataEnd =
        firstTag_ + kTagHeaderSize + dataSize + kPreviousTagSizeSize;
    if (meta_.duration && std::isfinite(*meta_.duration) && *meta_.duration > 0) {
      header.durationSeconds = *meta_.duration;
    }
    if (meta_.fileSize && std::isfinite(*meta_.fileSize) &&
        *meta_.fileSize >= static_cast<double>(metadataEnd) &&
        *meta_.fileSize <= kLargestExactCount &&
        std::floor(*meta_.fileSize) == *meta_.fileSize) {
      fileSize_ = static_cast<std::uint64_t>(*meta_.fileSize);
      header.totalBytes = fileSize_;
    }
    // A recorder that could not know the length writes a zero duration.
    header.live = meta_.duration && *meta_.duration == 0 && !header.totalBytes;
    return header;
  }

  std::optional<std::uint64_t> ExactEnd() override {
    if (fileSize_ > bytes_.size()) return std::nullopt;
    return fileSize_;
  }

  StreamCut Walk(std::uint64_t limit) override {
    StreamCut cut;
    cut.end = std::min(firstTag_, limit);
    std::uint64_t at = firstTag_;
    std::uint32_t lastMs = 0;
    bool media = false;
    // Every tag takes 15 bytes at least, so the walk ends within the limit.
    for (;;) {
      unsigned type = 0;
      std::uint32_t dataSize = 0, timestamp = 0;
      if (!CheckTag(bytes_, at, limit, &type, &dataSize, &timestamp)) break;
      at += kTagHeaderSize + std::uint64_t{dataSize} + kPreviousTagSizeSize;
      if (type != kScriptTag) {
        lastMs = std::max(lastMs, timestamp);
        media = true;
      }
      ++cut.units;
      cut.end = at;
    }
    if (media) cut.seconds = lastMs / 1e3;
    return cut;
  }

  std::vector<HeaderPatch> Patches(const StreamCut& cut) override {
    std::vector<HeaderPatch> patches;
    if (meta_.fileSizeAt) {
      patches.push_back({*meta_.fileSizeAt,
                         BeDoubleBytes(static_cast<double>(cut.end))});
    }
    if (meta_.durationAt) {
      patches.push_back({*meta_.durationAt, BeDoubleBytes(cut.seconds.value_or(0))});
    }
    // An index that sends a seek past the cut is renamed, so players ignore
    // it; the name keeps its length.
    if (meta_.keyframesKeyAt &&
        meta_.lastKeyframePosition >= static_cast<double>(cut.end)) {
      const char kDisabled[] = "xeyframes";
      patches.push_back({*meta_.keyframesKeyAt,
                         std::vector<unsigned char>(kDisabled, kDisabled + 9)});
    }
    return patches;
  }

  std::uint64_t FirstUnit() override { return firstTag_; }

  RunCut WalkRun(StreamBytes& run, std::uint64_t, std::uint64_t from) override {
    RunCut cut;
    cut.end = from;
    std::uint64_t at = from;
    for (;;) {
      unsigned type = 0;
      std::uint32_t dataSize = 0, timestamp = 0;
      if (!CheckTag(run, at, run.size(), &type, &dataSize, &timestamp)) break;
      at += kTagHeaderSize + std::uint64_t{dataSize} + kPreviousTagSizeSize;
      if (type != kScriptTag) {
        if (!cut.firstMs) cut.firstMs = timestamp;
        joinLastMs_ = std::max(joinLastMs_, timestamp);
        walkedMedia_ = true;
        if (type == kVideoTag) sawVideo_ = true;
      }
      ++cut.units;
      cut.end = at;
    }
    cut.endMs = joinLastMs_;
    return cut;
  }

  std::optional<std::uint64_t> Resume(StreamBytes& run, std::uint64_t) override {
    // Tags lie anywhere: try every offset, each try bounded by the run.
    for (std::uint64_t at = 0; run.Contains(at, kTagHeaderSize); ++at) {
      std::uint64_t tag = at;
      std::uint32_t ms = joinLastMs_;
      int good = 0;
      while (good < kResumeTags &&
             ResumableTag(run, tag, ms, good == 0 && sawVideo_, &tag, &ms)) {
        ++good;
      }
      if (good == kResumeTags) return at;
    }
    return std::nullopt;
  }

  std::vector<HeaderPatch> JoinPatches(std::uint64_t bytes, std::uint32_t heldMs,
                                       std::uint64_t firstCut) override {
    std::vector<HeaderPatch> patches;
    if (meta_.fileSizeAt) {
      patches.push_back({*meta_.fileSizeAt, BeDoubleBytes(static_cast<double>(bytes))});
    }
    if (meta_.durationAt) {
      patches.push_back({*meta_.durationAt,
                         BeDoubleBytes(walkedMedia_ ? heldMs / 1e3 : 0)});
    }
    // Positions from the first gap on no longer hold.
    if (meta_.keyframesKeyAt &&
        meta_.lastKeyframePosition >= static_cast<double>(firstCut)) {
      const char kDisabled[] = "xeyframes";
      patches.push_back({*meta_.keyframesKeyAt,
                         std::vector<unsigned char>(kDisabled, kDisabled + 9)});
    }
    return patches;
  }

 private:
  // A whole tag at `at` that ends, with its PreviousTagSize, by `limit`.
  bool CheckTag(StreamBytes& bytes, std::uint64_t at, std::uint64_t limit,
                unsigned* type, std::uint32_t* dataSize,
                std::uint32_t* timestamp) {
    unsigned char head[kTagHeaderSize];
    if (at > limit || limit - at < kTagHeaderSize + kPreviousTagSizeSize ||
        !bytes.Read(at, sizeof head, head)) {
      return false;
    }
    *type = head[0];
    if (*type != kAudioTag && *type != kVideoTag && *type != kScriptTag) {
      return false;
    }
    if (Be24(head + 8) != 0) return false;  // stream id
    *dataSize = Be24(head + 1);
    const std::uint64_t sizeAt = at + kTagHeaderSize + *dataSize;
    if (limit - at < kTagHeaderSize + std::uint64_t{*dataSize} + kPreviousTagSizeSize) {
      return false;
    }
    unsigned char previous[kPreviousTagSizeSize];
    if (!bytes.Read(sizeAt, sizeof previous, previous) ||
        Be32(previous) != *dataSize + kTagHeaderSize) {
      return false;
    }
    if (timestamp) *timestamp = Be24(head + 4) | std::uint32_t{head[7]} << 24;
    return true;
  }

  // The tag at `at` passes every check, carries on from `afterMs`, and,
  // for the first of a chain in a stream with video, starts a keyframe.
  bool ResumableTag(StreamBytes& run, std::uint64_t at, std::uint32_t afterMs,
                    bool needKeyframe, std::uint64_t* next, std::uint32_t* ms) {
    unsigned type = 0;
    std::uint32_t dataSize = 0;
    if (!CheckTag(run, at, run.size(), &type, &dataSize, ms) || *ms < afterMs) {
      return false;
    }
    if (needKeyframe) {
      unsigned char frame;
      if (type != kVideoTag || dataSize == 0 ||
          !run.Read(at + kTagHeaderSize, 1, &frame) || (frame >> 4) != kKeyframe) {
        return false;
      }
    }
    *next = at + kTagHeaderSize + std::uint64_t{dataSize} + kPreviousTagSizeSize;
    return true;
  }

  StreamBytes& bytes_;
  bool sawVideo_ = false;
  bool walkedMedia_ = false;
  std::uint32_t joinLastMs_ = 0;
  std::uint64_t firstTag_ = 0;
  std::uint64_t fileSize_ = 0;
  Metadata meta_;
};

}  // namespace

std::unique_ptr<FormatReader> MakeFlvReader(StreamBytes& bytes) {
  return std::make_unique<FlvReader>(bytes);
}

}  // namespace media
}  // namespace zorva
