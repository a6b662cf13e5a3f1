// Placeholder until the raw probe is implemented: nothing is recognised.
#include "filter/probe.h"

namespace qffaxu {

int32_t RawProbe(InfoRequest *, HostFile file) {
  HostClose(file);
  return QFX_NOT_RECOGNISED;
}

} // namespace qffaxu
