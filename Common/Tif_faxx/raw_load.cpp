// Placeholder until this entry point is implemented: reports QFX_ERR_NOT_SUPPORTED.
#include <qffaxu/qffaxu.h>

extern "C" {
int32_t Q_LoadRawFax(LoadRequest *, HostFile, RawFaxParams *, uintptr_t, BitmapDesc *, RowCallback, int32_t, uintptr_t) { return QFX_ERR_NOT_SUPPORTED; }
}
