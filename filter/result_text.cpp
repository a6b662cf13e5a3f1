// qfx_result_text: a line of text for each result code.
#include <qffaxu/qffaxu.h>

namespace {

struct ResultName {
  int32_t code;
  // Points to a string literal, which lives as long as the library stays loaded.
  const char *text;
};
// QFX_ERR_SHORT_HEADER and QFX_ERR_SHORT_DATA share their value, and so their text.
constexpr ResultName kResultNames[] = {
    {QFX_OK, "success"},
    {QFX_NOT_RECOGNISED, "the data is not recognised as fax data"},
    {QFX_ERR_NO_MEMORY, "out of memory"},
    {QFX_ERR_SHORT_WRITE, "a write fell short"},
    {QFX_ERR_SHORT_HEADER, "the file ends inside its header or its coded data"},
    {QFX_ERR_NOT_FAX, "no fax header, and no stream description was given"},
    {QFX_ERR_OPEN, "the file cannot be opened"},
    {QFX_ERR_NEGATIVE_WIDTH, "the row width is negative"},
    {QFX_ERR_WIDTH, "the row width is too large"},
    {QFX_ERR_ARGUMENT, "an argument is missing or invalid"},
    {QFX_ERR_CREATE, "the file cannot be created"},
    {QFX_ERR_BITS_PER_PIXEL, "the image is not 1 bit per pixel"},
    {QFX_WARN_DAMAGED, "the coded data is damaged or ends early"},
    {QFX_ERR_INTERNAL, "the codec failed internally"},
    {QFX_ERR_BUFFER_FULL, "the coded data does not fit the buffer"},
    {QFX_ERR_NO_CALLBACK, "no row callback was given"},
    {QFX_ERR_NOT_SUPPORTED, "this operation is not available in this build of the library"},
};

} // namespace

// Never returns null, so the result can be printed directly. The caller must not free or change
// it.
extern "C" const char *qfx_result_text(int32_t code) {
  // A linear scan in which the first match wins, so a second row with the same code would never be
  // reached.
  for (const ResultName &name : kResultNames)
    if (name.code == code)
      return name.text;
  // Every code without a row ends here, such as a value a row callback made up. A new result code
  // also reads as a host or callback error until it gets its own row.
  return "an error reported by the host kernel or a callback";
}
