// The words list and extract print for a title's size, length and what a
// save of it holds.
#ifndef ZORVA_CLI_TITLE_TEXTS_H_
#define ZORVA_CLI_TITLE_TEXTS_H_

#include <cstdint>
#include <string>

#include "extract/save_session.h"
#include "media/media_reader.h"

namespace zorva {

// "12.3": bytes in MiB, one decimal.
std::string Mib(std::uint64_t bytes);
// "40.0": one decimal.
std::string Seconds(double seconds);

// How much a save holds: "100%", "31% (12.0 of 40.0 s)", or "unknown"
// when the stream gives no length. A partial title never shows 100%.
std::string Coverage(const media::MediaInfo& info);

// "tag" for FLV, "packet" for ASF and RealMedia.
const char* UnitName(media::MediaFormat format);

// What the written line adds for a title that holds only part of its
// stream.
std::string PartialNote(const media::MediaInfo& info, bool joinGapsGiven);

// "; gap at piece 2: 1 piece missing, 11.9 s lost; end lost from piece 5:
// ..." for a joined title.
std::string GapsText(const ExtractResult& result);

// "FLV", "ASF", "RealMedia".
std::string FormatTitle(media::MediaFormat format);

// What the written line opens with when an MP4 was asked for: "MP4 from
// FLV, 12.0 s; " or "kept as FLV: flv1 video has no MP4 form that players
// accept; "; empty otherwise.
std::string ContainerNote(const ExtractResult& result);

}  // namespace zorva

#endif  // ZORVA_CLI_TITLE_TEXTS_H_
