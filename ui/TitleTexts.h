// The window's words for a title's figures in the list and for what a save
// did with it; the figures come from extract/save_figures.h.
#ifndef ZORVA_UI_TITLE_TEXTS_H_
#define ZORVA_UI_TITLE_TEXTS_H_

#include <string>

#include "extract/save_session.h"
#include "media/media_reader.h"

// One gap a joined save stepped over.
using SaveGap = decltype(zorva::ExtractResult::gaps)::value_type;

// The numbers the media columns show and sort by; -1 when unknown, which
// sorts first.
double RealBytes(const zorva::media::MediaInfo& info);
double Duration(const zorva::media::MediaInfo& info);
// The share of the stream a save holds, in percent; a partial title never
// shows 100, and a stream of unknown length -1.
int SavedPercent(const zorva::media::MediaInfo& info);

// The media columns' texts: MB, "0:40" or "1:02:03", "31%", "缺口前" (what
// lies before a gap of a stream of unknown length) or "未知".
std::wstring SizeColumnText(const zorva::media::MediaInfo& info);
std::wstring DurationText(double seconds);
std::wstring SavedColumnText(const zorva::media::MediaInfo& info);

// For the save's summary: how much of its stream a partial title holds,
// one gap of a joined title, the seconds a joined file holds and those its
// gaps lost, and why a title was not saved.
std::wstring PartialText(const zorva::media::MediaInfo& info);
std::wstring GapText(const SaveGap& gap);
std::wstring HeldText(const zorva::ExtractResult& result);
std::wstring ReasonText(zorva::ExtractStatus status);
// With MP4 asked for: what the title's file became, "已保存为 MP4（12.0 秒）",
// or the format it was kept in and why.
std::wstring ContainerText(const zorva::ExtractResult& result);

#endif  // ZORVA_UI_TITLE_TEXTS_H_
