/* Uses the installed converter library from plain C: codes and decodes a small
 * image in memory, converts a PBM file into TIFF and PDF (whose support the
 * library loads from beside itself), reads their pages back, and gets a usage
 * error as a value.  Arguments: a scratch folder.  Exit status 0 means
 * all of it behaved. */
#include <qffaxu/qfaxconv.h>

#include <stdio.h>
#include <string.h>

#define W 40
#define H 6
/* Rounds the row up to whole bytes: (40 + 7) / 8 = 5. W is a multiple of 8, so rows have no
   padding bits and memcmp can compare whole bytes. */
#define STRIDE ((W + 7) / 8)

/* The status and error text are read from the result, so it is freed only after printing. Returns
   1 so that main can pass it on as the exit status. */
static int fail(const char *what, qfc_result *r) {
  fprintf(stderr, "conv_consumer: %s (status %d: %s)\n", what, (int)qfc_result_status(r),
          qfc_result_error(r));
  qfc_result_free(r);
  return 1;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: conv_consumer FOLDER\n");
    return 2;
  }
  unsigned char image[H][STRIDE];
  /* Rows start with four equal bytes, 0x0F, 0x1E, 0x3C, 0x78 for y = 0 to 3, then 0x0F again at y
     = 4; the fifth byte stays 0, which is white in PBM. */
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < STRIDE; ++x)
      image[y][x] = (unsigned char)(x == STRIDE - 1 ? 0 : (0x0F << (y % 4)) & 0xFF);

  uint8_t *coded = NULL;
  size_t size = 0;
  qfc_result *r = NULL;
  if (qfc_encode(image, STRIDE, W, H, "g4", 0, &coded, &size, &r) != QFC_CLEAN || size == 0)
    return fail("qfc_encode", r);
  qfc_result_free(r);
  int32_t height = H;
  uint8_t *rows = NULL;
  /* The height goes in by pointer and is checked again before memcmp, which reads all 30 bytes of
     the image. */
  if (qfc_decode(coded, size, "g4", W, &height, 0, &rows, &r) != QFC_CLEAN || height != H ||
      memcmp(rows, image, sizeof image) != 0)
    return fail("qfc_decode does not give the coded image back", r);
  qfc_result_free(r);
  qfc_free(rows);
  qfc_free(coded);

  char pbm[4096], tif[4096];
  snprintf(pbm, sizeof pbm, "%s/page.pbm", argv[1]);
  snprintf(tif, sizeof tif, "%s/page.tif", argv[1]);
  FILE *f = fopen(pbm, "wb");
  if (f == NULL)
    return 1;
  /* Raw PBM stores packed rows, high bit first, so the array follows the header unchanged. */
  fprintf(f, "P4\n%d %d\n", W, H);
  fwrite(image, 1, sizeof image, f);
  /* Closing flushes the buffered bytes, which the conversion needs to find in the file. */
  fclose(f);
  qfc_options options;
  qfc_options_init(&options);
  options.compression = QFC_CODING_G3_2D;
  if (qfc_convert(pbm, tif, &options, NULL, &r) != QFC_CLEAN || qfc_result_pages(r) != 1 ||
      qfc_result_bytes_out(r) == 0)
    return fail("qfc_convert", r);
  qfc_result_free(r);

  qfc_pages *pages = NULL;
  if (qfc_pages_open(tif, NULL, &pages, &r) != QFC_CLEAN)
    return fail("qfc_pages_open", r);
  qfc_result_free(r);
  qfc_page page;
  /* A return of 1 means a page was delivered, 0 that none is left. The size is compared first, so
     that memcmp runs only on a page of the expected dimensions. */
  if (qfc_pages_next(pages, &page, &r) != 1 || page.width != W || page.height != H ||
      memcmp(page.bits, image, sizeof image) != 0)
    return fail("the TIFF page is not the PBM image", r);
  qfc_result_free(r);
  if (qfc_pages_next(pages, &page, &r) != 0)
    return fail("a second page", r);
  qfc_result_free(r);
  qfc_pages_close(pages);

  char pdf[4096];
  snprintf(pdf, sizeof pdf, "%s/page.pdf", argv[1]);
  if (qfc_convert(pbm, pdf, NULL, NULL, &r) != QFC_CLEAN || qfc_result_pages(r) != 1)
    return fail("qfc_convert to PDF", r);
  qfc_result_free(r);
  if (qfc_pages_open(pdf, NULL, &pages, &r) != QFC_CLEAN)
    return fail("qfc_pages_open on the PDF", r);
  qfc_result_free(r);
  if (qfc_pages_next(pages, &page, &r) != 1 || page.width != W || page.height != H ||
      memcmp(page.bits, image, sizeof image) != 0)
    return fail("the PDF page is not the PBM image", r);
  qfc_result_free(r);
  qfc_pages_close(pages);

  /* A conversion cancelled before its first page writes nothing. */
  char cancelled[4096];
  snprintf(cancelled, sizeof cancelled, "%s/cancelled.tif", argv[1]);
  /* Already set before the call, so the conversion sees the request from the start. */
  const int32_t cancel = 1;
  qfc_callbacks callbacks = {sizeof callbacks, NULL, &cancel, NULL, NULL, NULL, NULL};
  if (qfc_convert(pbm, cancelled, &options, &callbacks, &r) != QFC_FAILED ||
      strcmp(qfc_result_error(r), "cancelled") != 0 || fopen(cancelled, "rb") != NULL)
    return fail("a cancelled conversion", r);
  qfc_result_free(r);
  /* The last result is already freed, so NULL is passed instead of the stale pointer. */
  if (qfc_max_page_bytes() < (uint64_t)sizeof image)
    return fail("the page limit", NULL);

  /* The count is tested before message 0 is dereferenced. */
  if (qfc_options_set(&options, "threshold", "200", &r) != QFC_USAGE ||
      qfc_result_message_count(r) != 1 || qfc_result_message(r, 0)->severity != QFC_USAGE_ERROR ||
      strcmp(qfc_result_message(r, 0)->option, "threshold") != 0)
    return fail("a wrong option is not a usage error with its message", r);
  printf("conv_consumer: ok (%s)\n", qfc_result_message(r, 0)->text);
  qfc_result_free(r);
  return 0;
}
