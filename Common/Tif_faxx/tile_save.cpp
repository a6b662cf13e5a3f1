// Placeholder until this entry point is implemented: reports QFX_ERR_NOT_SUPPORTED.
#include <qffaxu/qffaxu.h>

extern "C" {
int32_t Q_SaveTiledFax(SaveRequest *, HostFile, BitmapDesc *, TileDirectory *, uint8_t *, uint32_t, int32_t, int32_t, uintptr_t, uintptr_t, uintptr_t, uint32_t *, uint32_t) { return QFX_ERR_NOT_SUPPORTED; }
}
