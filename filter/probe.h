// fltInfoFAX's two ways of recognising a file, and the FileInfo helpers they share.
#pragma once

#include <qffaxu/qffaxu.h>

#include <cstdint>

namespace qffaxu {

inline constexpr const char *kGroup3Name = "CCITT Group 3 Fax";
inline constexpr const char *kGroup4Name = "CCITT Group 4 Fax";

// Describes a file that has no headered-fax header: the raw loader searches
// it for a Group 3 stream (SearchGroup3Stream in raw_load.cpp), and
// request->fileInfo (and, when request->loadRequest is given, its raw
// parameters) receive the findings.
//
// Called by fltInfoFAX only when probing is allowed (a load request with raw
// parameters given, or QFX_INFO_PROBE_RAW in the file information), with:
//   request  the caller's InfoRequest; request->fileInfo is not null.
//   file     the open file, positioned just after the 20 header bytes read.
// It owns `file` from here on and closes it with HostClose on every
// path.  Returns QFX_OK when the FileInfo was filled, QFX_NOT_RECOGNISED (0)
// when no usable data was found or the format is not reported, or a negative
// result code.
int32_t DescribeHeaderlessFile(InfoRequest *request, HostFile file);

// Bytes of an uncompressed image whose rows are padded to four bytes,
// computed in unsigned 32-bit arithmetic.
uint32_t ImageSize(int32_t bitsPerPixel, int32_t width, int32_t height);
// Stores an ASCII name as zero-terminated wide text in info->formatName.
void SetFormatName(FileInfo *info, const char *name);

} // namespace qffaxu
