// Placeholder until this entry point is implemented: reports QFX_ERR_NOT_SUPPORTED.
#include <qffaxu/qffaxu.h>

extern "C" {
int32_t Q_SaveRawFax(SaveRequest *, HostFile, BitmapDesc *, int32_t, int32_t, uintptr_t, uintptr_t, uintptr_t, uint32_t *, uint32_t, SaveRowCallback, uintptr_t) { return QFX_ERR_NOT_SUPPORTED; }
}
