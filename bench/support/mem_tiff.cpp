/*
 * Plugs a byte vector into libtiff through client callbacks: the MemTiff pointer travels as the
 * handle, and reads, writes and seeks move its one shared position. The caller owns the MemTiff,
 * which must outlive the TIFF; closing frees nothing.
 */
#include "support/mem_tiff.h"

#include <algorithm>
#include <cstring>

namespace qfx_bench {
namespace {

MemTiff &File(thandle_t h) { return *static_cast<MemTiff *>(h); }

tsize_t Read(thandle_t h, tdata_t buf, tsize_t n) {
  MemTiff &m = File(h);
  const uint64_t left = m.pos < m.data.size() ? m.data.size() - m.pos : 0;
  const uint64_t k = std::min<uint64_t>(uint64_t(n), left);
  std::memcpy(buf, m.data.data() + m.pos, size_t(k));
  m.pos += k;
  return tsize_t(k);
}
tsize_t Write(thandle_t h, tdata_t buf, tsize_t n) {
  MemTiff &m = File(h);
  // After a seek past the end, resize fills the gap with zeros.
  if (m.pos + uint64_t(n) > m.data.size())
    m.data.resize(size_t(m.pos + uint64_t(n)));
  std::memcpy(m.data.data() + m.pos, buf, size_t(n));
  m.pos += uint64_t(n);
  return n;
}
toff_t Seek(thandle_t h, toff_t off, int whence) {
  MemTiff &m = File(h);
  const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m.pos : m.data.size();
  m.pos = base + off;
  return m.pos;
}
int Close(thandle_t) { return 0; }
toff_t Size(thandle_t h) { return File(h).data.size(); }
// Returning 0 refuses memory mapping, so libtiff goes through Read.
int Map(thandle_t, tdata_t *, toff_t *) { return 0; }
void Unmap(thandle_t, tdata_t, toff_t) {}

} // namespace

TIFF *OpenMemTiff(MemTiff &file, const char *mode) {
  file.pos = 0;
  return TIFFClientOpen("mem", mode, &file, Read, Write, Seek, Close, Size, Map, Unmap);
}

} // namespace qfx_bench
