/*
 * Turns the facts of one title into the details text, the marks of its piece bar and the note
 * under the bar. Text and marks both tell three cases apart: a title that is not complete, a
 * complete one without media facts, and one with them. DetailsText calls PieceMarks itself to
 * count what a joined save leaves out, so the text agrees with the bar. PieceNote needs the marks
 * and the first piece number from the same PieceMarks call. The piece lookups are binary searches,
 * so `piecesPresent` must be ascending.
 */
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
  return FormatResourceText(IDS_DURATION_AND_SECONDS,
                            {DurationText(seconds), Number(seconds)});
}

std::wstring FormatText(MediaFormat format) {
  switch (format) {
    case MediaFormat::kAsf: return L"ASF";
    case MediaFormat::kFlv: return L"FLV";
    case MediaFormat::kRealMedia: return L"RealMedia";
    case MediaFormat::kNone: break;
  }
  return ResourceText(IDS_FORMAT_UNKNOWN);
}

// "12.0 MB，约 40.0 秒".
std::wstring Held(std::uint64_t bytes, std::optional<double> seconds) {
  return seconds ? FormatResourceText(IDS_HELD_ABOUT_SECONDS,
                                      {Megabytes(bytes), Number(*seconds)})
                 : FormatResourceText(IDS_HELD_TIME_UNKNOWN, {Megabytes(bytes)});
}

// One line of the details: its text, then a line end.
std::wstring Line(UINT id, std::initializer_list<std::wstring> arguments) {
  return FormatResourceText(id, arguments) + L"\r\n";
}

bool IsPresent(const std::vector<std::uint32_t>& present, std::uint64_t piece) {
  // The limit is tested before the cast; otherwise a number past 32 bits would wrap and match a
  // low piece.
  return piece <= UINT32_MAX &&
         std::binary_search(present.begin(), present.end(),
                            static_cast<std::uint32_t>(piece));
}

std::size_t CountPresent(const std::vector<std::uint32_t>& present,
                         std::uint64_t first, std::uint64_t end) {
  // Counts from `first` up to but not including `end`: with pieces 3, 4, 7 and 9 present, first 4
  // and end 9 give 2. An `end` past 32 bits takes the rest of the list instead of being narrowed.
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
    return text + ResourceText(IDS_DETAILS_UNREADABLE);
  }
  if (!title.complete) {
    text += Line(IDS_DETAILS_INCOMPLETE, {});
    text += FormatResourceText(IDS_DETAILS_PIECES_IN_CACHE,
                               {std::to_wstring(title.piecesPresent.size())});
    return text;
  }
  // The two returns above leave only complete titles with media facts, so `media` can be
  // dereferenced from here on.
  const MediaInfo& media = *title.media;
  text += Line(IDS_DETAILS_FORMAT, {FormatText(media.format)});
  // A stream of unknown length with a gap: what lies before the gap is
  // what the list and the command line show, and the cache holds more.
  const bool beforeGap =
      zorva::ShareSaved(media).measure == zorva::SavedShare::Measure::kBeforeGap;
  // Counts each present piece as a full payload, those behind the gap included. The count is
  // widened first so that the product is formed in 64 bits.
  const std::wstring held =
      Megabytes(std::uint64_t{title.piecesPresent.size()} * zorva::kPayloadSize);
  text += Line(IDS_DETAILS_SIZE,
               {media.totalBytes ? Megabytes(*media.totalBytes)
                : beforeGap
                    ? FormatResourceText(IDS_SIZE_BEFORE_GAP,
                                         {Megabytes(media.savedBytes), held})
                    : FormatResourceText(IDS_SIZE_UNKNOWN_HELD,
                                         {Megabytes(media.savedBytes)})});
  std::wstring duration;
  // A duration in the media facts wins over the time saved before a gap; with neither, the line
  // says only that the stream is live or that the time is unknown.
  if (media.durationSeconds) {
    duration = Duration(*media.durationSeconds);
  } else if (beforeGap && media.savedSeconds) {
    duration = FormatResourceText(
        media.live ? IDS_DURATION_LIVE_BEFORE_GAP : IDS_DURATION_BEFORE_GAP,
        {DurationText(*media.savedSeconds)});
  } else {
    duration = ResourceText(media.live ? IDS_DURATION_LIVE : IDS_UNKNOWN);
  }
  text += Line(IDS_DETAILS_DURATION, {duration});
  if (media.piecesNeeded) {
    const std::uint64_t end = title.firstPiece + *media.piecesNeeded;
    text += Line(IDS_DETAILS_PIECES,
                 {std::to_wstring(CountPresent(title.piecesPresent,
                                               title.firstPiece, end)),
                  std::to_wstring(*media.piecesNeeded)});
  } else {
    text += Line(IDS_DETAILS_PIECES_NEEDED_UNKNOWN,
                 {std::to_wstring(title.piecesPresent.size())});
  }

  // What each way of saving writes.
  const bool whole = media.state == MediaState::kComplete;
  // The plain and the trimmed save share this time and differ only in their bytes.
  const std::optional<double> heldSeconds =
      whole ? media.durationSeconds : media.savedSeconds;
  text += L"\r\n" + Line(IDS_DETAILS_SAVES, {});
  text += Line(IDS_DETAILS_PLAIN_SAVE, {Held(title.plainBytes, heldSeconds)});
  text += Line(IDS_DETAILS_TRIMMED_SAVE, {Held(media.savedBytes, heldSeconds)});
  // Three cases: a join with gaps is described, a join whose plan has no gaps means joining cannot
  // be done, and no join at all means there is nothing to join.
  if (title.join && !title.join->plan.gaps.empty()) {
    const zorva::media::JoinPlan& join = title.join->plan;
    // Pieces it goes without: those missing and those it steps over.
    std::uint32_t firstShown = 0;
    const std::vector<PieceMark> marks = PieceMarks(title, &firstShown);
    const auto without = std::count_if(marks.begin(), marks.end(), [](PieceMark mark) {
      return mark != PieceMark::kPresent;
    });
    text += FormatResourceText(
        IDS_DETAILS_JOINED_SAVE,
        {Held(join.bytesWritten, join.secondsHeld),
         std::to_wstring(join.gaps.size()), std::to_wstring(without)});
  } else if (title.join) {
    text += ResourceText(IDS_DETAILS_JOIN_CANNOT);
  } else {
    text += ResourceText(IDS_DETAILS_JOIN_SAME);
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
      // A needed count of 0 still gives one mark.
      end = first + std::max<std::uint64_t>(*title.media->piecesNeeded, 1);
    } else {
      // The range reaches at least one piece past `first`, even when the last present piece lies
      // before it, so `end - first` cannot go below zero.
      end = std::max<std::uint64_t>(
          first + 1, present.empty() ? 0 : std::uint64_t{present.back()} + 1);
    }
  } else if (!title.complete) {
    // From the first piece, which is what the cache lacks: its mark is the
    // bar's first, in red.
    first = 0;
    // With pieces 3 and 5 present the bar has six marks, 0 to 5, of which 0, 1, 2 and 4 are
    // missing.
    end = present.empty() ? 1 : std::uint64_t{present.back()} + 1;
  } else {
    if (present.empty()) return marks;
    first = present.front();
    end = std::uint64_t{present.back()} + 1;
  }
  // The cap comes before `used` is sized, so the vector and both loops work on the shortened
  // range.
  end = std::min(end, first + kMostMarks);
  *firstShown = static_cast<std::uint32_t>(first);

  // Pieces a save across gaps writes from: every piece one of its ranges
  // touches. The present pieces it does not touch are skipped.
  std::vector<bool> used;
  if (title.join) {
    used.assign(static_cast<std::size_t>(end - first), false);
    const zorva::TitleJoin& join = *title.join;
    for (const zorva::media::JoinRange& range : join.plan.ranges) {
      // An empty range has no last byte, and the `- 1` below would point before its start. The
      // segment is checked because it indexes `runFirstPieces`.
      if (range.length == 0 || range.segment >= join.runFirstPieces.size()) {
        continue;
      }
      const std::uint64_t runFirst = join.runFirstPieces[range.segment];
      const std::uint64_t from = runFirst + range.offset / zorva::kPayloadSize;
      // The piece of the range's last byte, inclusive. A range starting one payload into its run
      // and one payload long touches only piece runFirst + 1; one byte more also touches runFirst
      // + 2.
      const std::uint64_t to =
          runFirst + (range.offset + range.length - 1) / zorva::kPayloadSize;
      // Clipped to the shown pieces at both ends, which keeps the index into `used` in bounds.
      for (std::uint64_t piece = std::max(from, first);
           piece <= to && piece < end; ++piece) {
        used[static_cast<std::size_t>(piece - first)] = true;
      }
    }
  }
  for (std::uint64_t piece = first; piece < end; ++piece) {
    PieceMark mark = PieceMark::kMissing;
    if (IsPresent(present, piece)) {
      // `used` is empty only when there is no join, as the range holds at least one piece; then a
      // present piece is never marked as skipped.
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
  const std::wstring first = std::to_wstring(firstShown);
  const std::wstring last = std::to_wstring(firstShown + marks.size() - 1);
  if (!title.complete || !title.media) {
    return FormatResourceText(IDS_NOTE_NO_FIRST_PIECE, {first, last});
  }
  // Skipped pieces are in the cache, so they do not count as missing here, unlike in the joined
  // save's line.
  auto missing = std::find(marks.begin(), marks.end(), PieceMark::kMissing);
  if (missing == marks.end()) {
    return FormatResourceText(IDS_NOTE_NONE_MISSING, {first, last});
  }
  const std::size_t count =
      static_cast<std::size_t>(std::count(marks.begin(), marks.end(), PieceMark::kMissing));
  // If the bar starts at piece 10 and its third and fifth of five marks are missing, the note gets
  // 10, 14, a count of 2, and 12 as the first missing piece.
  return FormatResourceText(
      IDS_NOTE_MISSING,
      {first, last, std::to_wstring(count),
       std::to_wstring(firstShown + (missing - marks.begin()))});
}
