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

double RealBytes(const zorva::media::MediaInfo& info) {
  return static_cast<double>(zorva::RealBytes(info));
}

double Duration(const zorva::media::MediaInfo& info) {
  if (info.durationSeconds) return *info.durationSeconds;
  return info.savedSeconds ? *info.savedSeconds : -1;
}

int SavedPercent(const zorva::media::MediaInfo& info) {
  return zorva::ShareSaved(info).percent;
}

std::wstring SizeColumnText(const zorva::media::MediaInfo& info) {
  return OneDecimal(RealBytes(info) / (1024.0 * 1024.0));
}

std::wstring DurationText(double seconds) {
  if (seconds < 0) return L"";
  long whole = static_cast<long>(seconds + 0.5);
  wchar_t text[32];
  if (whole >= 3600) {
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
  int percent = SavedPercent(info);
  return percent < 0 ? L"未知" : std::to_wstring(percent) + L"%";
}

std::wstring PartialText(const zorva::media::MediaInfo& info) {
  const zorva::SavedShare share = zorva::ShareSaved(info);
  // A stream of unknown length with a gap: only what lies before the gap.
  if (share.percent < 0) {
    return L"缺口前的部分（" + OneDecimal(info.savedBytes / (1024.0 * 1024.0)) +
           L" MB）";
  }
  std::wstring text = std::to_wstring(share.percent) + L"%";
  if (share.measure == zorva::SavedShare::Measure::kSeconds) {
    text += L"（" + OneDecimal(share.saved) + L" / " + OneDecimal(share.total) +
            L" 秒）";
  } else {
    text += L"（" + OneDecimal(info.savedBytes / (1024.0 * 1024.0)) + L" / " +
            OneDecimal(RealBytes(info) / (1024.0 * 1024.0)) + L" MB）";
  }
  return text;
}

std::wstring GapText(const SaveGap& gap) {
  // The pieces as the piece bar's note names them: "片段 250–252".
  const std::uint64_t count = gap.missingPieces + gap.skippedPieces;
  const std::wstring first = std::to_wstring(gap.firstMissingPiece);
  std::wstring text =
      count <= 1
          ? FormatResourceText(gap.atEnd ? IDS_GAP_AT_END_ONE : IDS_GAP_SKIPPED_ONE,
                               {first})
          : FormatResourceText(
                gap.atEnd ? IDS_GAP_AT_END : IDS_GAP_SKIPPED,
                {first, std::to_wstring(gap.firstMissingPiece + count - 1),
                 std::to_wstring(count)});
  if (gap.secondsLost) {
    text += L"，缺失约 " + OneDecimal(*gap.secondsLost) + L" 秒";
  } else {
    text += L"，缺失时长未知";
  }
  return text;
}

std::wstring HeldText(const zorva::ExtractResult& result) {
  const std::optional<double> lost = zorva::SecondsLostToGaps(result);
  return L"已保存 " +
         (result.savedSeconds ? OneDecimal(*result.savedSeconds)
                              : std::wstring(L"?")) +
         L" 秒，缺失 " + (lost ? OneDecimal(*lost) : std::wstring(L"?")) +
         L" 秒";
}

namespace {

// A refusal's detail (a codec's name, seconds, a byte offset): ASCII.
std::wstring Detail(const zorva::media::Mp4Refusal& refusal) {
  return std::wstring(refusal.detail.begin(), refusal.detail.end());
}

std::wstring CodecText(const zorva::media::Mp4Refusal& refusal,
                       const wchar_t* kind) {
  return (refusal.detail.empty() ? std::wstring(L"这种") + kind + L"编码"
                                 : Detail(refusal) + L" " + kind) +
         L"没有播放器支持的 MP4 形式";
}

// Why a title was kept in its format, in the window's words.
std::wstring RefusalText(const zorva::media::Mp4Refusal& refusal) {
  using zorva::media::Mp4Problem;
  switch (refusal.problem) {
    case Mp4Problem::kNone: break;
    case Mp4Problem::kNotFlv: return L"只有含 H.264 视频的 FLV 能保存为 MP4";
    case Mp4Problem::kNoH264Video: return L"不含 H.264 视频";
    case Mp4Problem::kVideoCodec: return CodecText(refusal, L"视频");
    case Mp4Problem::kAudioCodec: return CodecText(refusal, L"音频");
    case Mp4Problem::kEncrypted: return L"含有加密的标签";
    case Mp4Problem::kDamagedTag:
      return L"第 " + Detail(refusal) + L" 字节处的标签已损坏";
    case Mp4Problem::kVideoTagCutShort:
    case Mp4Problem::kAudioTagCutShort:
      return L"第 " + Detail(refusal) + L" 字节处的标签不完整";
    case Mp4Problem::kAvcHeaderCutShort: return L"H.264 序列头不完整";
    case Mp4Problem::kAvcHeaderUnreadable: return L"H.264 序列头无法读取";
    case Mp4Problem::kAvcChanges:
      return L"H.264 参数在 " + Detail(refusal) + L" 秒处改变";
    case Mp4Problem::kVideoBeforeHeader: return L"视频在 H.264 序列头之前开始";
    case Mp4Problem::kAudioCodecChanges:
      return L"音频编码在 " + Detail(refusal) + L" 秒处改变";
    case Mp4Problem::kAacHeaderEmpty: return L"AAC 序列头为空";
    case Mp4Problem::kAacHeaderCutShort: return L"AAC 序列头不完整";
    case Mp4Problem::kAacChanges:
      return L"AAC 参数在 " + Detail(refusal) + L" 秒处改变";
    case Mp4Problem::kAacBeforeHeader: return L"AAC 音频在其序列头之前开始";
    case Mp4Problem::kVideoTimesGoBack:
      return L"视频时间在 " + Detail(refusal) + L" 秒处倒退";
    case Mp4Problem::kAudioTimesGoBack:
      return L"音频时间在 " + Detail(refusal) + L" 秒处倒退";
    case Mp4Problem::kIndexTooLarge: return L"索引太大，MP4 容纳不下";
    case Mp4Problem::kNoTags: return L"流中没有标签";
  }
  return std::wstring();
}

}  // namespace

std::wstring ContainerText(const zorva::ExtractResult& result) {
  if (result.mp4) {
    return L"已保存为 MP4" +
           (result.savedSeconds ? L"（" + OneDecimal(*result.savedSeconds) +
                                      L" 秒）"
                                : std::wstring());
  }
  std::wstring format = L"原格式";
  switch (result.keptAs) {
    case zorva::media::MediaFormat::kFlv: format = L"FLV"; break;
    case zorva::media::MediaFormat::kAsf: format = L"ASF"; break;
    case zorva::media::MediaFormat::kRealMedia: format = L"RealMedia"; break;
    case zorva::media::MediaFormat::kNone: break;
  }
  return L"按 " + format + L" 保存（未转为 MP4）：" + RefusalText(result.keptFor);
}

std::wstring ReasonText(zorva::ExtractStatus status) {
  using zorva::ExtractStatus;
  switch (status) {
    case ExtractStatus::kWritten: return L"";
    case ExtractStatus::kNoEntry: return L"已不在缓存文件中";
    case ExtractStatus::kNotComplete: return L"缓存中已没有它的第一段";
    case ExtractStatus::kCannotCreate: return L"无法创建文件";
    case ExtractStatus::kNameTooLong: return L"文件名太长";
    case ExtractStatus::kInvalidName: return L"文件名无效（含有文件名中不能有的字符）";
    case ExtractStatus::kDiskFull: return L"磁盘已满";
    case ExtractStatus::kWriteFailed: return L"写入文件失败";
    case ExtractStatus::kReadFailed: return L"无法读取缓存文件";
    case ExtractStatus::kCacheChanged: return L"缓存文件在保存期间被改动";
    case ExtractStatus::kCancelled: return L"保存已取消";
    case ExtractStatus::kNoFreeName: return L"没有可用的文件名";
    case ExtractStatus::kNameChanged: return L"文件系统改变了文件名";
    case ExtractStatus::kFolderGone: return L"保存目录已被移动或删除";
  }
  return L"未能保存";
}
