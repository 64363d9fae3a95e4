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
// only when it and the next two pass and the times of the stream that
// orders it (the video when there is one) do not go back; in a stream
// with video the first is a video keyframe. The tags after it shown
// before it (leading B-frames of an open GOP) are left out, and the times
// move back so that pictures after the join are shown after those before.
//
// A cut or joined file gets a new onMetaData tag: the old one's values
// as found, but `duration` and `filesize` set to the file's and a
// `keyframes` object (`times`, `filepositions`) listing every video
// keyframe tag of the file; the tags after it move by its change of size.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "media/flv_format.h"
#include "media/format_reader.h"

namespace zorva {
namespace media {
namespace {

using flv::kFileHeaderSize;
using flv::kTagHeaderSize;
using flv::kPreviousTagSizeSize;
using flv::kAudioTag;
using flv::kVideoTag;
using flv::kScriptTag;
using flv::kKeyframe;  // a video tag's frame type, its top 4 bits
constexpr int kMaxAmfDepth = 8;
// How far back a tag's time may lie and still carry on the stream.
constexpr std::uint32_t kTimeGoesOnMs = 1000;
// After a gap, this many tags in a row must pass before one is trusted.
constexpr int kResumeTags = 3;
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
  // In the tag's data: the top-level "keyframes" property (its name's
  // length field to its value's end), the top level's end marker, and the
  // ECMA array's count when the top level is one.
  std::optional<std::size_t> keyframesFrom, keyframesTo;
  std::size_t topEnd = 0;
  std::optional<std::size_t> countAt;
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
  enum class Context { kTop, kOther };

  bool Take(std::size_t count) {
    if (count > data_.size() - at_) return false;
    at_ += count;
    return true;
  }

  bool ReadName(std::string* name) {
    if (!Take(2)) return false;
    const std::size_t length = Be16(&data_[at_ - 2]);
    if (!Take(length)) return false;
    name->assign(reinterpret_cast<const char*>(&data_[at_ - length]), length);
    return true;
  }

  // Properties up to the end marker (00 00 09).
  bool Properties(int depth, Context context) {
    for (;;) {
      std::string name;
      const std::size_t propertyAt = at_;
      if (!ReadName(&name)) return false;
      if (name.empty() && at_ < data_.size() && data_[at_] == kObjectEnd) {
        if (context == Context::kTop) meta_->topEnd = propertyAt;
        ++at_;
        return true;
      }
      if (context == Context::kTop && at_ < data_.size() && data_[at_] == kNumber) {
        if (name == "duration") {
          meta_->durationAt = base_ + at_ + 1;
        } else if (name == "filesize") {
          meta_->fileSizeAt = base_ + at_ + 1;
        }
      }
      const std::size_t valueAt = at_;
      if (!Value(depth + 1, Context::kOther)) return false;
      if (context == Context::kTop && name == "keyframes") {
        meta_->keyframesFrom = propertyAt;
        meta_->keyframesTo = at_;
      }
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
      case kNumber: return Take(8);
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
      case kEcmaArray:
        if (context == Context::kTop && depth == 0) meta_->countAt = at_;
        return Take(4) && Properties(depth, context);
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

void PutName(std::vector<unsigned char>* out, const char* name) {
  const std::size_t length = std::strlen(name);
  out->push_back(static_cast<unsigned char>(length >> 8));
  out->push_back(static_cast<unsigned char>(length));
  out->insert(out->end(), name, name + length);
}

void PutNumberArray(std::vector<unsigned char>* out, const char* name,
                    const std::vector<double>& values) {
  PutName(out, name);
  out->push_back(kStrictArray);
  const std::vector<unsigned char> count =
      Be32Bytes(static_cast<std::uint32_t>(values.size()));
  out->insert(out->end(), count.begin(), count.end());
  for (double value : values) {
    out->push_back(kNumber);
    const std::vector<unsigned char> number = BeDoubleBytes(value);
    out->insert(out->end(), number.begin(), number.end());
  }
}

// The property "keyframes": an object of two arrays, the keyframes' times
// in seconds and the positions of their tags' first bytes, moved by
// `moved` bytes.
std::vector<unsigned char> KeyframesProperty(const std::vector<std::uint32_t>& ms,
                                             const std::vector<std::uint64_t>& at,
                                             std::int64_t moved) {
  std::vector<double> times, positions;
  for (std::uint32_t t : ms) times.push_back(t / 1e3);
  for (std::uint64_t p : at) {
    positions.push_back(static_cast<double>(static_cast<std::int64_t>(p) + moved));
  }
  std::vector<unsigned char> out;
  PutName(&out, "keyframes");
  out.push_back(kObject);
  PutNumberArray(&out, "times", times);
  PutNumberArray(&out, "filepositions", positions);
  out.insert(out.end(), {0x00, 0x00, kObjectEnd});
  return out;
}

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
    Tag tag;
    if (!ReadTag(bytes_, firstTag_, bytes_.size(), &tag) || tag.type != kScriptTag) {
      return header;
    }
    const std::uint32_t dataSize = tag.dataSize;
    std::vector<unsigned char> data(dataSize);
    if (!bytes_.Read(firstTag_ + kTagHeaderSize, dataSize, data.data())) {
      return header;
    }
    AmfReader amf(data, firstTag_ + kTagHeaderSize, &meta_);
    if (!amf.ReadOnMetaData() || meta_.topEnd == 0) {
      // Half-read values are not trusted, nor rewritten.
      meta_ = Metadata{};
      return header;
    }
    metadata_ = std::move(data);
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

  // onMetaData's `filesize` is only a hint: metadata written early, a
  // file appended to, or metadata copied from another file say less than
  // the tags hold. The declared end stands when a tag ends there and no
  // tag chains on after it (two small reads); else the tags decide.
  std::optional<std::uint64_t> ExactEnd() override {
    headerOutOfDate_ = false;
    if (fileSize_ == 0 || fileSize_ > bytes_.size()) return std::nullopt;
    Tag next;
    if (EndsATag(fileSize_) && !ReadTag(bytes_, fileSize_, bytes_.size(), &next)) {
      return fileSize_;
    }
    std::uint32_t latestMs = 0;
    const std::uint64_t end =
        WalkTags(bytes_, firstTag_, bytes_.size(), [&](const Tag& tag) {
          // Past the declared end, a tag belongs to the stream only when
          // its time carries on; one far back starts another recording.
          if (tag.at >= fileSize_ && tag.type != kScriptTag &&
              tag.timestamp + kTimeGoesOnMs < latestMs) {
            return false;
          }
          if (tag.type != kScriptTag) latestMs = std::max(latestMs, tag.timestamp);
          return true;
        });
    if (end <= fileSize_) return fileSize_;
    // A tag begun at the end that runs past the bytes present: the stream
    // goes on beyond them.
    unsigned char head[kTagHeaderSize];
    if (bytes_.Read(end, sizeof head, head) &&
        (head[0] == kAudioTag || head[0] == kVideoTag) && Be24(head + 8) == 0 &&
        end + kTagHeaderSize + Be24(head + 1) + kPreviousTagSizeSize > bytes_.size()) {
      return std::nullopt;
    }
    headerOutOfDate_ = true;
    return end;
  }

  bool HeaderOutOfDate() const override { return headerOutOfDate_; }

  StreamCut Walk(std::uint64_t limit) override {
    StreamCut cut;
    cut.end = std::min(firstTag_, limit);
    std::uint32_t lastMs = 0;
    bool media = false;
    // Every tag takes 15 bytes at least, so the walk ends within the limit.
    WalkTags(bytes_, firstTag_, limit, [&](const Tag& tag) {
      if (tag.type != kScriptTag) {
        lastMs = std::max(lastMs, tag.timestamp);
        media = true;
      }
      ++cut.units;
      cut.end = tag.end();
      return true;
    });
    if (media) cut.seconds = lastMs / 1e3;
    return cut;
  }

  std::uint64_t FirstUnit() override { return firstTag_; }

  RunCut WalkRun(StreamBytes& run, std::uint64_t, std::uint64_t from,
                 bool resumed) override {
    RunCut cut;
    bool firstJudged = true;
    // After a gap: the presentation time of the keyframe picture resumed
    // on, until the next keyframe. Pictures shown before it (leading
    // B-frames of an open GOP) refer to pictures lost in the gap.
    std::optional<std::uint32_t> resumedPts;
    bool leading = resumed;
    cut.end = WalkTags(run, from, run.size(), [&](const Tag& tag) {
      std::optional<std::uint32_t> pts;
      if (tag.type == kVideoTag) {
        pts = PresentationMs(run, tag);
        if (HoldsKeyframePicture(run, tag)) {
          if (resumedPts) leading = false;
          if (leading) resumedPts = pts;
        } else if (leading && resumedPts && pts && *pts < *resumedPts) {
          if (!cut.leftOut.empty() && cut.leftOut.back().second == tag.at) {
            cut.leftOut.back().second = tag.end();
          } else {
            cut.leftOut.push_back({tag.at, tag.end()});
          }
          ++cut.units;
          return true;
        }
      }
      if (tag.type != kScriptTag) {
        if (!cut.firstMs) cut.firstMs = tag.timestamp;
        joinLastMs_ = std::max(joinLastMs_, tag.timestamp);
        // Once video shows, the join goes by the video's times alone.
        if (tag.type == kVideoTag && !sawVideo_) {
          sawVideo_ = true;
          judged_ = JudgedTimes{};
        }
        if (tag.type == kVideoTag || !sawVideo_) {
          if (firstJudged) {
            cut.lostMs = judged_.LostBefore(tag.timestamp);
            // Pictures shown after the join stay after those shown
            // before it: B-frames show a picture after its decode time.
            if (cut.lostMs && shownMs_ && pts) {
              const std::uint64_t after = std::uint64_t{*shownMs_} + judged_.step();
              cut.lostMs = std::min<std::uint32_t>(
                  *cut.lostMs, *pts > after ? static_cast<std::uint32_t>(*pts - after) : 0);
            }
          }
          firstJudged = false;
          judged_.See(tag.timestamp);
        }
        if (pts) shownMs_ = std::max(shownMs_.value_or(0), *pts);
      }
      ++cut.units;
      return true;
    });
    cut.endMs = joinLastMs_;
    return cut;
  }

  std::optional<std::uint64_t> Resume(StreamBytes& run, std::uint64_t) override {
    // Tags lie anywhere: try every offset where a tag header could start,
    // each try bounded by the run.
    // (A lambda, not the function itself, so that the search inlines it.)
    auto couldStart = [](const unsigned char* head) { return CouldStartTag(head); };
    for (std::optional<std::uint64_t> next = run.Find(0, kTagHeaderSize, couldStart);
         next; next = run.Find(*next + 1, kTagHeaderSize, couldStart)) {
      const std::uint64_t at = *next;
      std::uint32_t ms = judged_.last();
      int good = 0;
      WalkTags(run, at, run.size(), [&](const Tag& tag) {
        if (!Resumable(run, tag, good == 0 && sawVideo_, &ms)) return false;
        return ++good < kResumeTags;
      });
      if (good == kResumeTags) return at;
    }
    return std::nullopt;
  }

  TrimPlan Rebuild(std::uint64_t end, const std::vector<TimeShift>& shifts,
                   std::optional<double>* seconds) override {
    TrimPlan plan;
    plan.length = end;
    std::vector<std::uint64_t> keyframeAt;
    std::vector<std::uint32_t> keyframeMs;
    // The index goes into onMetaData, whose data size has 24 bits: an
    // entry takes 18 bytes there, so more keyframes than fit are not kept
    // (the index is then left out), whatever the file holds.
    const std::size_t mostIndexed = metadata_.empty() ? 0 : 0xFFFFFF / 18;
    bool tooManyKeyframes = false;
    std::uint32_t lastMs = 0;
    bool media = false;
    WalkTags(bytes_, firstTag_, end, [&](const Tag& tag) {
      const std::uint32_t back = ShiftAt(shifts, tag.at);
      const std::uint32_t ms = Shifted(tag.timestamp, back);
      if (back > 0) {
        plan.patches.push_back(
            {tag.at + 4, {static_cast<unsigned char>(ms >> 16),
                          static_cast<unsigned char>(ms >> 8),
                          static_cast<unsigned char>(ms),
                          static_cast<unsigned char>(ms >> 24)}});
      }
      if (tag.type != kScriptTag) {
        lastMs = std::max(lastMs, ms);
        media = true;
      }
      if (!tooManyKeyframes && HoldsKeyframePicture(bytes_, tag)) {
        if (keyframeAt.size() < mostIndexed) {
          keyframeAt.push_back(tag.at);
          keyframeMs.push_back(ms);
        } else {
          tooManyKeyframes = true;
        }
      }
      return true;
    });
    if (media) *seconds = lastMs / 1e3;
    if (metadata_.empty() || end < firstTag_ + kTagHeaderSize + metadata_.size() +
                                       kPreviousTagSizeSize) {
      return plan;
    }

    // The new onMetaData: the old one's bytes with duration and filesize
    // set and the keyframes object replaced (or added before the end).
    std::vector<unsigned char> data = metadata_;
    const std::uint64_t dataAt = firstTag_ + kTagHeaderSize;
    const std::size_t from = meta_.keyframesFrom.value_or(meta_.topEnd);
    const std::size_t to = meta_.keyframesTo.value_or(meta_.topEnd);
    // A stream without a video keyframe has nothing to seek to: no index.
    std::vector<unsigned char> keyframes;
    if (!keyframeAt.empty() && !tooManyKeyframes) {
      keyframes = KeyframesProperty(keyframeMs, keyframeAt, 0);
    }
    std::size_t newSize = data.size() - (to - from) + keyframes.size();
    // A data size must fit the tag's 24 bits; else the index is left out.
    const bool indexed = !keyframes.empty() && newSize <= 0xFFFFFF;
    if (!indexed) {
      keyframes.clear();
      newSize = data.size() - (to - from);
    }
    const std::uint64_t oldTag = kTagHeaderSize + data.size() + kPreviousTagSizeSize;
    const std::uint64_t newTag = kTagHeaderSize + newSize + kPreviousTagSizeSize;
    plan.keptFrom = firstTag_ + oldTag;
    const std::uint64_t fileBytes = firstTag_ + newTag + (end - plan.keptFrom);
    if (indexed) {
      keyframes = KeyframesProperty(keyframeMs, keyframeAt,
                                    static_cast<std::int64_t>(newTag) -
                                        static_cast<std::int64_t>(oldTag));
    }
    auto setNumber = [&](const std::optional<std::uint64_t>& fieldAt, double value) {
      if (!fieldAt) return;
      const std::vector<unsigned char> number = BeDoubleBytes(value);
      std::copy(number.begin(), number.end(), data.begin() + (*fieldAt - dataAt));
    };
    setNumber(meta_.durationAt, media ? lastMs / 1e3 : 0);
    setNumber(meta_.fileSizeAt, static_cast<double>(fileBytes));
    // The top-level array counts its properties: one more or one fewer
    // when the index is added or left out.
    const int countChange = (indexed ? 1 : 0) - (meta_.keyframesFrom ? 1 : 0);
    if (meta_.countAt && countChange != 0) {
      const std::vector<unsigned char> count =
          Be32Bytes(Be32(&data[*meta_.countAt]) + static_cast<std::uint32_t>(countChange));
      std::copy(count.begin(), count.end(), data.begin() + *meta_.countAt);
    }
    data.erase(data.begin() + from, data.begin() + to);
    data.insert(data.begin() + from, keyframes.begin(), keyframes.end());

    plan.head.resize(firstTag_ + kTagHeaderSize);
    if (!bytes_.Read(0, plan.head.size(), plan.head.data())) {
      plan.keptFrom = 0;
      plan.head.clear();
      return plan;
    }
    const std::uint32_t size = static_cast<std::uint32_t>(data.size());
    plan.head[firstTag_ + 1] = static_cast<unsigned char>(size >> 16);
    plan.head[firstTag_ + 2] = static_cast<unsigned char>(size >> 8);
    plan.head[firstTag_ + 3] = static_cast<unsigned char>(size);
    plan.head.insert(plan.head.end(), data.begin(), data.end());
    const std::vector<unsigned char> previous = Be32Bytes(size + kTagHeaderSize);
    plan.head.insert(plan.head.end(), previous.begin(), previous.end());
    return plan;
  }

 private:
  struct Tag {
    std::uint64_t at = 0;
    unsigned type = 0;
    std::uint32_t dataSize = 0;
    std::uint32_t timestamp = 0;

    // Where the next tag starts.
    std::uint64_t end() const {
      return at + kTagHeaderSize + std::uint64_t{dataSize} + kPreviousTagSizeSize;
    }
  };

  // The first bytes of a tag header that ReadTag may take: one of its
  // types and a zero stream id. Over noise, one place in millions.
  static bool CouldStartTag(const unsigned char* head) {
    return ((head[0] == kAudioTag) | (head[0] == kVideoTag) | (head[0] == kScriptTag)) &
           ((head[8] | head[9] | head[10]) == 0);
  }

  // A whole tag at `at` that ends, with its PreviousTagSize, by `limit`.
  bool ReadTag(StreamBytes& bytes, std::uint64_t at, std::uint64_t limit, Tag* tag) {
    unsigned char head[kTagHeaderSize];
    if (at > limit || limit - at < kTagHeaderSize + kPreviousTagSizeSize ||
        !bytes.Read(at, sizeof head, head)) {
      return false;
    }
    tag->at = at;
    tag->type = head[0];
    if (tag->type != kAudioTag && tag->type != kVideoTag && tag->type != kScriptTag) {
      return false;
    }
    if (Be24(head + 8) != 0) return false;  // stream id
    tag->dataSize = Be24(head + 1);
    if (limit - at < kTagHeaderSize + std::uint64_t{tag->dataSize} + kPreviousTagSizeSize) {
      return false;
    }
    unsigned char previous[kPreviousTagSizeSize];
    if (!bytes.Read(tag->end() - kPreviousTagSizeSize, sizeof previous, previous) ||
        Be32(previous) != tag->dataSize + kTagHeaderSize) {
      return false;
    }
    tag->timestamp = Be24(head + 4) | std::uint32_t{head[7]} << 24;
    return true;
  }

  // The one walk of tags: the whole tags from `at` that end by `limit`,
  // stopping at the first that fails ReadTag or that `visit(tag)` refuses
  // by returning false. Returns where the walk stopped.
  template <typename Visit>
  std::uint64_t WalkTags(StreamBytes& bytes, std::uint64_t at, std::uint64_t limit,
                         Visit visit) {
    Tag tag;
    while (ReadTag(bytes, at, limit, &tag) && visit(tag)) at = tag.end();
    return at;
  }

  // Whether a whole tag ends at `end`: the PreviousTagSize before it names
  // a tag of that size that starts where it says.
  bool EndsATag(std::uint64_t end) {
    unsigned char previous[kPreviousTagSizeSize];
    if (end < firstTag_ + kTagHeaderSize + kPreviousTagSizeSize ||
        !bytes_.Read(end - kPreviousTagSizeSize, sizeof previous, previous)) {
      return false;
    }
    const std::uint64_t size = Be32(previous);
    if (size < kTagHeaderSize || size + kPreviousTagSizeSize > end - firstTag_) {
      return false;
    }
    Tag tag;
    return ReadTag(bytes_, end - kPreviousTagSizeSize - size, end, &tag) &&
           tag.end() == end;
  }

  // A video tag whose frame is a keyframe.
  bool StartsKeyframe(StreamBytes& bytes, const Tag& tag) {
    unsigned char frame = 0;
    return tag.type == kVideoTag && tag.dataSize > 0 &&
           bytes.Read(tag.at + kTagHeaderSize, 1, &frame) && (frame >> 4) == kKeyframe;
  }

  // When a video tag's picture is shown: its time, plus an H.264
  // picture's composition time (a signed 24-bit field).
  std::optional<std::uint32_t> PresentationMs(StreamBytes& bytes, const Tag& tag) {
    unsigned char head[flv::kAvcDataStart] = {};
    if (tag.dataSize < flv::kAvcDataStart ||
        !bytes.Read(tag.at + kTagHeaderSize, sizeof head, head) ||
        (head[0] & 0x0F) != flv::kAvc || head[1] != flv::kAvcNalUnits) {
      return tag.timestamp;
    }
    std::int32_t composition = static_cast<std::int32_t>(Be24(head + 2));
    if (composition & 0x800000) composition -= 0x1000000;
    const std::int64_t pts = std::int64_t{tag.timestamp} + composition;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(pts, 0, UINT32_MAX));
  }

  // A keyframe tag that holds a picture, as a seek index lists it: not an
  // AVC sequence header nor an end of sequence, which only say so.
  bool HoldsKeyframePicture(StreamBytes& bytes, const Tag& tag) {
    if (!StartsKeyframe(bytes, tag)) return false;
    unsigned char head[2] = {};
    if (tag.dataSize < 2 || !bytes.Read(tag.at + kTagHeaderSize, 2, head)) return true;
    if ((head[0] & 0x0F) != flv::kAvc) return true;
    return head[1] != flv::kAvcSequenceHeader && head[1] != flv::kAvcEndOfSequence;
  }

  // The tag passes the checks after a gap: its time, when it is of the
  // stream the join goes by, is not before `*ms` (then the new `*ms`), and,
  // for the first of a chain in a stream with video, it starts a keyframe.
  bool Resumable(StreamBytes& run, const Tag& tag, bool needKeyframe, std::uint32_t* ms) {
    if (tag.type == kScriptTag) return false;
    if (tag.type == kVideoTag || !sawVideo_) {
      if (tag.timestamp < *ms) return false;
      *ms = tag.timestamp;
    }
    return !needKeyframe || StartsKeyframe(run, tag);
  }

  StreamBytes& bytes_;
  bool sawVideo_ = false;
  std::uint32_t joinLastMs_ = 0;
  std::uint64_t firstTag_ = 0;
  std::uint64_t fileSize_ = 0;
  bool headerOutOfDate_ = false;
  Metadata meta_;
  std::vector<unsigned char> metadata_;  // the onMetaData tag's data
  JudgedTimes judged_;
  // The latest time a video picture walked so far is shown at.
  std::optional<std::uint32_t> shownMs_;
};

}  // namespace

std::unique_ptr<FormatReader> MakeFlvReader(StreamBytes& bytes) {
  return std::make_unique<FlvReader>(bytes);
}

}  // namespace media
}  // namespace zorva
