// Placeholder until this entry point is implemented: reports QFX_ERR_NOT_SUPPORTED.
#include <qffaxu/qffaxu.h>

extern "C" {
int32_t Q_LoadTiledFax(LoadRequest *, HostFile, RawFaxParams *, TileDirectory *, FileInfo *, BitmapDesc *, RowCallback, int32_t, uintptr_t, uint8_t *) { return QFX_ERR_NOT_SUPPORTED; }
}
