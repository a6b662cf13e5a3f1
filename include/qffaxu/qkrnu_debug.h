/* Qkrnu test services: the live-block trace of HostAlloc/HostFree and fault
 * injection into allocation, writing and reading.  For tests and tools; the
 * filter never calls these. */
#ifndef QKRNU_DEBUG_H
#define QKRNU_DEBUG_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "qffaxu_host.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Blocks HostAlloc'd and not yet freed, and their total size in bytes. */
QKRNU_API size_t QkrnuLiveBlocks(void);
QKRNU_API size_t QkrnuLiveBytes(void);
/* One line per live block, "path:line size", oldest first. */
QKRNU_API void QkrnuReportLive(FILE *out);
/* HostFree calls so far with a block that is not live (never allocated, or
 * freed already); such a call frees nothing. */
QKRNU_API size_t QkrnuUnknownFrees(void);

/* Every block HostAlloc hands out from now on is filled with byteValue
 * (0..255), so that code reading a block before writing it misbehaves
 * visibly; -1 = off (blocks keep whatever malloc left in them). */
QKRNU_API void QkrnuFillNewBlocks(int byteValue);
/* The fill byte in force, or -1. */
QKRNU_API int QkrnuNewBlockFill(void);

/* The n-th HostAlloc from now (1 = the next one) returns null; 0 = off. */
QKRNU_API void QkrnuFailAllocAt(int64_t n);
/* The n-th HostWrite from now writes fewer bytes than asked; 0 = off. */
QKRNU_API void QkrnuShortWriteAt(int64_t n);
/* HostRead delivers at most this many more bytes in total; -1 = off. */
QKRNU_API void QkrnuEndReadsAfter(int64_t bytes);
/* Switches every injected fault off. */
QKRNU_API void QkrnuResetFaults(void);

#ifdef __cplusplus
}
#endif

#endif
