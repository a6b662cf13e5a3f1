// Placeholder until this entry point is implemented: reports QFX_ERR_NOT_SUPPORTED.
#include <qffaxu/qffaxu.h>

extern "C" {
int32_t fltInfoFAX(InfoRequest *) { return QFX_ERR_NOT_SUPPORTED; }
}
