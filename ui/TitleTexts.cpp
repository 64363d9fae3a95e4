/*
 * Turns a title's media figures and the outcome of a save into the strings the window shows.
 * Sentences are looked up by resource id and the figures put into them, while bare numbers, times
 * and three format names are built here. The column texts and PartialText share the same helpers,
 * so a size or percentage is worked out one way wherever it appears. A negative number stands for
 * "unknown" and has to be tested before it is formatted. The functions keep no state between
 * calls.
 */
#include "ui/TitleTexts.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <optional>

#include "extract/save_figures.h"
#include "res/resource.h"
#include "ui/ResourceText.h"

namespace {

std::wstring OneDecimal(double value) {
  wchar_t text[32];
  swprintf(text, std::size(text), L"%.1f", value);
  return text;
}

}  // namespace

// The zorva:: in the call matters: without it the name would find this function again and recurse.
// The unqualified calls further down reach this one and get a double, ready to divide.
double RealBytes(const zorva::media::MediaInfo& info) {
  return static_cast<double>(zorva::RealBytes(info));
}

// The stream's own length wins, and the seconds saved stand in only when it is absent. With
// neither, the -1 becomes an empty text in DurationText.
double Duration(const zorva::media::MediaInfo& info) {
  if (info.durationSeconds) return *info.durationSeconds;
  return info.savedSeconds ? *info.savedSeconds : -1;
}

int SavedPercent(const zorva::media::MediaInfo& info) {
  return zorva::ShareSaved(info).percent;
}

// A megabyte here is 1024 * 1024 bytes, so 1,572,864 bytes show as "1.5".
std::wstring SizeColumnText(const zorva::media::MediaInfo& info) {
  return OneDecimal(RealBytes(info) / (1024.0 * 1024.0));
}

std::wstring DurationText(double seconds) {
  if (seconds < 0) return L"";
  // Rounding to whole seconds comes before the split into fields, so a carry reaches the minutes
  // and hours: 59.6 gives 60 and shows "1:00", not "0:60", and 3599.5 gives "1:00:00".
  long whole = static_cast<long>(seconds + 0.5);
  wchar_t text[32];
  if (whole >= 3600) {
    // For 3723 seconds: 3723 / 3600 is 1, 3723 / 60 is 62 and leaves 2 minutes, 3723 % 60 is 3,
    // hence "1:02:03".
    swprintf(text, std::size(text), L"%ld:%02ld:%02ld", whole / 3600,
             whole / 60 % 60, whole % 60);
  } else {
    swprintf(text, std::size(text), L"%ld:%02ld", whole / 60, whole % 60);
  }
  return text;
}

std::wstring SavedColumnText(const zorva::media::MediaInfo& info) {
  // Partial, as the command line says: a save holds what lies before a gap
  // of a stream whose length is not known.
  if (zorva::ShareSaved(info).measure == zorva::SavedShare::Measure::kBeforeGap) {
    return ResourceText(IDS_SAVED_BEFORE_GAP);
  }
  // Any other measure can still come without a percentage; the negative value must not be printed
  // as a number.
  int percent = SavedPercent(info);
  return percent < 0 ? ResourceText(IDS_UNKNOWN) : std::to_wstring(percent) + L"%";
}

std::wstring PartialText(const zorva::media::MediaInfo& info) {
  const zorva::SavedShare share = zorva::ShareSaved(info);
  // A stream of unknown length with a gap: only what lies before the gap.
  if (share.percent < 0) {
    // This case returns first because both texts below insert the percentage, which is negative
    // here. Only the amount saved can be told.
    return FormatResourceText(IDS_PARTIAL_BEFORE_GAP,
                              {OneDecimal(info.savedBytes / (1024.0 * 1024.0))});
  }
  // With this measure, share.saved and share.total are seconds. The megabyte text below takes its
  // two amounts from the byte counts in `info` instead.
  if (share.measure == zorva::SavedShare::Measure::kSeconds) {
    return FormatResourceText(IDS_PARTIAL_SECONDS,
                              {std::to_wstring(share.percent),
                               OneDecimal(share.saved), OneDecimal(share.total)});
  }
  return FormatResourceText(
      IDS_PARTIAL_MEGABYTES,
      {std::to_wstring(share.percent),
       OneDecimal(info.savedBytes / (1024.0 * 1024.0)),
       OneDecimal(RealBytes(info) / (1024.0 * 1024.0))});
}

std::wstring GapText(const SaveGap& gap) {
  // The pieces as the piece bar's note names them: "片段 250–252".
  const std::uint64_t count = gap.missingPieces + gap.skippedPieces;
  const std::wstring first = std::to_wstring(gap.firstMissingPiece);
  // The last piece is counted inclusively: first piece 250 with 2 missing and 1 skipped gives a
  // count of 3 and 250 + 3 - 1 = 252. A count of 0 or 1 names the first piece alone, which also
  // keeps the subtraction from ending before it.
  const std::wstring pieces =
      count <= 1
          ? FormatResourceText(gap.atEnd ? IDS_GAP_AT_END_ONE : IDS_GAP_SKIPPED_ONE,
                               {first})
          : FormatResourceText(
                gap.atEnd ? IDS_GAP_AT_END : IDS_GAP_SKIPPED,
                {first, std::to_wstring(gap.firstMissingPiece + count - 1),
                 std::to_wstring(count)});
  // The finished piece text becomes the first argument of the outer sentence, so the loss of time
  // is worded once for all four piece texts.
  return gap.secondsLost
             ? FormatResourceText(IDS_GAP_SECONDS_LOST,
                                  {pieces, OneDecimal(*gap.secondsLost)})
             : FormatResourceText(IDS_GAP_TIME_UNKNOWN, {pieces});
}

// The two figures can be unknown independently, and each then shows its own "?" while the other is
// still given.
std::wstring HeldText(const zorva::ExtractResult& result) {
  const std::optional<double> lost = zorva::SecondsLostToGaps(result);
  return FormatResourceText(
      IDS_HELD_SECONDS,
      {result.savedSeconds ? OneDecimal(*result.savedSeconds) : std::wstring(L"?"),
       lost ? OneDecimal(*lost) : std::wstring(L"?")});
}

namespace {

// A refusal's detail (a codec's name, seconds, a byte offset): ASCII.
std::wstring Detail(const zorva::media::Mp4Refusal& refusal) {
  // Each char is widened by itself with no code page, which is right only while the detail stays
  // ASCII.
  return std::wstring(refusal.detail.begin(), refusal.detail.end());
}

// `unnamed` when the stream does not name its codec, else `named` with it.
std::wstring CodecText(const zorva::media::Mp4Refusal& refusal, UINT unnamed,
                       UINT named) {
  return refusal.detail.empty() ? ResourceText(unnamed)
                                : FormatResourceText(named, {Detail(refusal)});
}

// Why a title was kept in its format, in the window's words.
std::wstring RefusalText(const zorva::media::Mp4Refusal& refusal) {
  using zorva::media::Mp4Problem;
  // There is no default, so a compiler can warn when a new problem has no text. kNone leaves the
  // switch and gives an empty reason.
  switch (refusal.problem) {
    case Mp4Problem::kNone: break;
    case Mp4Problem::kNotFlv: return ResourceText(IDS_MP4_NOT_FLV);
    case Mp4Problem::kNoH264Video: return ResourceText(IDS_MP4_NO_H264);
    case Mp4Problem::kVideoCodec:
      return CodecText(refusal, IDS_MP4_VIDEO_CODEC, IDS_MP4_VIDEO_CODEC_NAMED);
    case Mp4Problem::kAudioCodec:
      return CodecText(refusal, IDS_MP4_AUDIO_CODEC, IDS_MP4_AUDIO_CODEC_NAMED);
    case Mp4Problem::kEncrypted: return ResourceText(IDS_MP4_ENCRYPTED);
    case Mp4Problem::kDamagedTag:
      return FormatResourceText(IDS_MP4_DAMAGED_TAG, {Detail(refusal)});
    case Mp4Problem::kVideoTagCutShort:
    case Mp4Problem::kAudioTagCutShort:
      return FormatResourceText(IDS_MP4_TAG_CUT_SHORT, {Detail(refusal)});
    case Mp4Problem::kAvcHeaderCutShort: return ResourceText(IDS_MP4_AVC_HEADER_CUT_SHORT);
    case Mp4Problem::kAvcHeaderUnreadable:
      return ResourceText(IDS_MP4_AVC_HEADER_UNREADABLE);
    case Mp4Problem::kAvcChanges:
      return FormatResourceText(IDS_MP4_AVC_CHANGES, {Detail(refusal)});
    case Mp4Problem::kVideoBeforeHeader: return ResourceText(IDS_MP4_VIDEO_BEFORE_HEADER);
    case Mp4Problem::kAudioCodecChanges:
      return FormatResourceText(IDS_MP4_AUDIO_CODEC_CHANGES, {Detail(refusal)});
    case Mp4Problem::kAacHeaderEmpty: return ResourceText(IDS_MP4_AAC_HEADER_EMPTY);
    case Mp4Problem::kAacHeaderCutShort: return ResourceText(IDS_MP4_AAC_HEADER_CUT_SHORT);
    case Mp4Problem::kAacChanges:
      return FormatResourceText(IDS_MP4_AAC_CHANGES, {Detail(refusal)});
    case Mp4Problem::kAacBeforeHeader: return ResourceText(IDS_MP4_AAC_BEFORE_HEADER);
    case Mp4Problem::kVideoTimesGoBack:
      return FormatResourceText(IDS_MP4_VIDEO_TIMES_GO_BACK, {Detail(refusal)});
    case Mp4Problem::kAudioTimesGoBack:
      return FormatResourceText(IDS_MP4_AUDIO_TIMES_GO_BACK, {Detail(refusal)});
    case Mp4Problem::kIndexTooLarge: return ResourceText(IDS_MP4_INDEX_TOO_LARGE);
    case Mp4Problem::kNoTags: return ResourceText(IDS_MP4_NO_TAGS);
  }
  return std::wstring();
}

}  // namespace

// `keptAs` and `keptFor` are read only when no MP4 was made.
std::wstring ContainerText(const zorva::ExtractResult& result) {
  if (result.mp4) {
    return result.savedSeconds
               ? FormatResourceText(IDS_SAVED_AS_MP4_SECONDS,
                                    {OneDecimal(*result.savedSeconds)})
               : ResourceText(IDS_SAVED_AS_MP4);
  }
  std::wstring format;
  switch (result.keptAs) {
    case zorva::media::MediaFormat::kFlv: format = L"FLV"; break;
    case zorva::media::MediaFormat::kAsf: format = L"ASF"; break;
    case zorva::media::MediaFormat::kRealMedia: format = L"RealMedia"; break;
    case zorva::media::MediaFormat::kNone:
      format = ResourceText(IDS_ORIGINAL_FORMAT);
      break;
  }
  return FormatResourceText(IDS_KEPT_AS_FORMAT,
                            {format, RefusalText(result.keptFor)});
}

std::wstring ReasonText(zorva::ExtractStatus status) {
  using zorva::ExtractStatus;
  // A written title needs no reason and gives an empty text. A status without a case of its own
  // falls through to the general "not saved" text at the end.
  switch (status) {
    case ExtractStatus::kWritten: return L"";
    case ExtractStatus::kNoEntry: return ResourceText(IDS_REASON_NO_ENTRY);
    case ExtractStatus::kNotComplete: return ResourceText(IDS_REASON_NOT_COMPLETE);
    case ExtractStatus::kCannotCreate: return ResourceText(IDS_REASON_CANNOT_CREATE);
    case ExtractStatus::kNameTooLong: return ResourceText(IDS_REASON_NAME_TOO_LONG);
    case ExtractStatus::kInvalidName: return ResourceText(IDS_REASON_INVALID_NAME);
    case ExtractStatus::kDiskFull: return ResourceText(IDS_REASON_DISK_FULL);
    case ExtractStatus::kWriteFailed: return ResourceText(IDS_REASON_WRITE_FAILED);
    case ExtractStatus::kReadFailed: return ResourceText(IDS_REASON_READ_FAILED);
    case ExtractStatus::kCacheChanged: return ResourceText(IDS_REASON_CACHE_CHANGED);
    case ExtractStatus::kCancelled: return ResourceText(IDS_REASON_CANCELLED);
    case ExtractStatus::kNoFreeName: return ResourceText(IDS_REASON_NO_FREE_NAME);
    case ExtractStatus::kNameChanged: return ResourceText(IDS_REASON_NAME_CHANGED);
    case ExtractStatus::kFolderGone: return ResourceText(IDS_REASON_FOLDER_GONE);
  }
  return ResourceText(IDS_REASON_NOT_SAVED);
}
