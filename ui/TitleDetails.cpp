#include "ui/TitleDetails.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <iterator>

#include "cache/cache_format.h"
#include "extract/save_figures.h"
#include "res/resource.h"
#include "ui/ResourceText.h"
#include "ui/TitleTexts.h"

namespace {

using zorva::media::MediaFormat;
using zorva::media::MediaInfo;
using zorva::media::MediaState;

// A hostile header may claim any length; the bar shows no more pieces than
// a piece number can count.
constexpr std::uint64_t kMostMarks = 0x10000;

std::wstring Number(double value) {
  wchar_t text[32];
  swprintf(text, std::size(text), L"%.1f", value);
  return text;
}

std::wstring Megabytes(std::uint64_t bytes) {
  return Number(static_cast<double>(bytes) / (1024.0 * 1024.0)) + L" MB";
}

// "4:20", "1:02:03", and the seconds.
std::wstring Duration(double seconds) {
  long whole = static_cast<long>(seconds + 0.5);
  wchar_t text[48];
  if (whole >= 3600) {
    swprintf(text, std::size(text), L"%ld:%02ld:%02ld（%.1f 秒）", whole / 3600,
             whole / 60 % 60, whole % 60, seconds);
  } else {
    swprintf(text, std::size(text), L"%ld:%02ld（%.1f 秒）", whole / 60,
             whole % 60, seconds);
  }
  return text;
}

const wchar_t* FormatText(MediaFormat format) {
  switch (format) {
    case MediaFormat::kAsf: return L"ASF";
    case MediaFormat::kFlv: return L"FLV";
    case MediaFormat::kRealMedia: return L"RealMedia";
    case MediaFormat::kNone: break;
  }
  return L"未知（开头不是已知的媒体格式）";
}

// "12.0 MB，约 40.0 秒".
std::wstring Held(std::uint64_t bytes, std::optional<double> seconds) {
  std::wstring text = Megabytes(bytes);
  text += seconds ? L"，约 " + Number(*seconds) + L" 秒" : L"，时长未知";
  return text;
}

bool IsPresent(const std::vector<std::uint32_t>& present, std::uint64_t piece) {
  return piece <= UINT32_MAX &&
         std::binary_search(present.begin(), present.end(),
                            static_cast<std::uint32_t>(piece));
}

std::size_t CountPresent(const std::vector<std::uint32_t>& present,
                         std::uint64_t first, std::uint64_t end) {
  auto from = std::lower_bound(present.begin(), present.end(), first);
  auto to = end > UINT32_MAX ? present.end()
                             : std::lower_bound(present.begin(), present.end(),
                                                static_cast<std::uint32_t>(end));
  return from < to ? static_cast<std::size_t>(to - from) : 0;
}

}  // namespace

std::wstring DetailsText(const TitleFacts& title) {
  std::wstring text = title.shownName + L"\r\n\r\n";
  if (title.complete && !title.media) {
    return text + L"状态：已完成（它的片段读不出来）";
  }
  if (!title.complete) {
    text += L"状态：未完成（缓存中没有它的第一个片段，不能保存）\r\n";
    text += L"缓存中有它的片段：" +
            std::to_wstring(title.piecesPresent.size()) + L" 个";
    return text;
  }
  const MediaInfo& media = *title.media;
  text += L"格式：" + std::wstring(FormatText(media.format)) + L"\r\n";
  // A stream of unknown length with a gap: what lies before the gap is
  // what the list and the command line show, and the cache holds more.
  const bool beforeGap =
      zorva::ShareSaved(media).measure == zorva::SavedShare::Measure::kBeforeGap;
  const std::wstring held =
      Megabytes(std::uint64_t{title.piecesPresent.size()} * zorva::kPayloadSize);
  text += L"实际大小：" +
          (media.totalBytes ? Megabytes(*media.totalBytes)
           : beforeGap
               ? FormatResourceText(IDS_SIZE_BEFORE_GAP,
                                    {Megabytes(media.savedBytes), held})
               : L"未知（已有 " + Megabytes(media.savedBytes) + L"）") +
          L"\r\n";
  std::wstring duration;
  if (media.durationSeconds) {
    duration = Duration(*media.durationSeconds);
  } else if (beforeGap && media.savedSeconds) {
    duration = FormatResourceText(
        media.live ? IDS_DURATION_LIVE_BEFORE_GAP : IDS_DURATION_BEFORE_GAP,
        {DurationText(*media.savedSeconds)});
  } else {
    duration = media.live ? L"未知（直播流）" : L"未知";
  }
  text += L"时长：" + duration + L"\r\n";
  if (media.piecesNeeded) {
    const std::uint64_t end = title.firstPiece + *media.piecesNeeded;
    text += L"片段：已有 " +
            std::to_wstring(CountPresent(title.piecesPresent, title.firstPiece, end)) +
            L" 个，需要 " + std::to_wstring(*media.piecesNeeded) + L" 个\r\n";
  } else {
    text += L"片段：已有 " + std::to_wstring(title.piecesPresent.size()) +
            L" 个，需要的个数未知\r\n";
  }

  // What each way of saving writes.
  const bool whole = media.state == MediaState::kComplete;
  const std::optional<double> heldSeconds =
      whole ? media.durationSeconds : media.savedSeconds;
  text += L"\r\n保存后：\r\n";
  text += L"直接保存：" + Held(title.plainBytes, heldSeconds) + L"\r\n";
  text += L"按实际长度：" + Held(media.savedBytes, heldSeconds) + L"\r\n";
  text += L"跳过缺失的片段：";
  if (title.join && !title.join->plan.gaps.empty()) {
    const zorva::media::JoinPlan& join = title.join->plan;
    text += Held(join.bytesWritten, join.secondsHeld);
    // Pieces it goes without: those missing and those it steps over.
    std::uint32_t firstShown = 0;
    const std::vector<PieceMark> marks = PieceMarks(title, &firstShown);
    const auto without = std::count_if(marks.begin(), marks.end(), [](PieceMark mark) {
      return mark != PieceMark::kPresent;
    });
    text += L"（跨过 " + std::to_wstring(join.gaps.size()) + L" 处，少 " +
            std::to_wstring(without) + L" 个片段）";
  } else if (title.join) {
    text += L"缺失处后的片段接不上，同上";
  } else {
    text += L"同上";
  }
  return text;
}

std::vector<PieceMark> PieceMarks(const TitleFacts& title,
                                  std::uint32_t* firstShown) {
  std::vector<PieceMark> marks;
  *firstShown = 0;
  const std::vector<std::uint32_t>& present = title.piecesPresent;
  std::uint64_t first = 0;
  std::uint64_t end = 0;  // exclusive
  if (title.complete && title.media) {
    first = title.firstPiece;
    if (title.media->piecesNeeded) {
      end = first + std::max<std::uint64_t>(*title.media->piecesNeeded, 1);
    } else {
      end = std::max<std::uint64_t>(
          first + 1, present.empty() ? 0 : std::uint64_t{present.back()} + 1);
    }
  } else if (!title.complete) {
    // From the first piece, which is what the cache lacks: its mark is the
    // bar's first, in red.
    first = 0;
    end = present.empty() ? 1 : std::uint64_t{present.back()} + 1;
  } else {
    if (present.empty()) return marks;
    first = present.front();
    end = std::uint64_t{present.back()} + 1;
  }
  end = std::min(end, first + kMostMarks);
  *firstShown = static_cast<std::uint32_t>(first);

  // Pieces a save across gaps writes from: every piece one of its ranges
  // touches. The present pieces it does not touch are skipped.
  std::vector<bool> used;
  if (title.join) {
    used.assign(static_cast<std::size_t>(end - first), false);
    const zorva::TitleJoin& join = *title.join;
    for (const zorva::media::JoinRange& range : join.plan.ranges) {
      if (range.length == 0 || range.segment >= join.runFirstPieces.size()) {
        continue;
      }
      const std::uint64_t runFirst = join.runFirstPieces[range.segment];
      const std::uint64_t from = runFirst + range.offset / zorva::kPayloadSize;
      const std::uint64_t to =
          runFirst + (range.offset + range.length - 1) / zorva::kPayloadSize;
      for (std::uint64_t piece = std::max(from, first);
           piece <= to && piece < end; ++piece) {
        used[static_cast<std::size_t>(piece - first)] = true;
      }
    }
  }
  for (std::uint64_t piece = first; piece < end; ++piece) {
    PieceMark mark = PieceMark::kMissing;
    if (IsPresent(present, piece)) {
      mark = used.empty() || used[static_cast<std::size_t>(piece - first)]
                 ? PieceMark::kPresent
                 : PieceMark::kSkipped;
    }
    marks.push_back(mark);
  }
  return marks;
}

std::wstring PieceNote(const TitleFacts& title,
                       const std::vector<PieceMark>& marks,
                       std::uint32_t firstShown) {
  if (marks.empty()) return std::wstring();
  std::wstring text = L"片段 " + std::to_wstring(firstShown) + L"–" +
                      std::to_wstring(firstShown + marks.size() - 1);
  if (!title.complete || !title.media) {
    return text + L"（缺少第一个片段）";
  }
  auto missing = std::find(marks.begin(), marks.end(), PieceMark::kMissing);
  if (missing == marks.end()) return text + L"，没有缺失";
  const std::size_t count =
      static_cast<std::size_t>(std::count(marks.begin(), marks.end(), PieceMark::kMissing));
  return text + L"，缺 " + std::to_wstring(count) + L" 个，首个缺失：" +
         std::to_wstring(firstShown + (missing - marks.begin()));
}
