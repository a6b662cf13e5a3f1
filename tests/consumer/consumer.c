/* Uses the installed headers and libraries from plain C: the filter's header probe on a file
 * that does not exist and its result's text, and a block from the host kernel. Exit status 0
 * means all behaved. */
#include <qffaxu/qffaxu.h>

#include <stdio.h>
#include <string.h>

int main(void) {
  const char *path = "/nonexistent-qffaxu-consumer/missing.fax";
  QfxWChar name[64];
  size_t i;
  for (i = 0; path[i] != '\0'; ++i)
    name[i] = (QfxWChar)(unsigned char)path[i];
  name[i] = 0;

  FileInfo info;
  memset(&info, 0, sizeof info);
  InfoRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = name;
  request.fileInfo = &info;
  int32_t result = fltInfo(&request);
  if (result != QFX_ERR_OPEN) {
    fprintf(stderr, "consumer: fltInfo on a missing file gave %d, expected %d\n", (int)result,
            (int)QFX_ERR_OPEN);
    return 1;
  }
  if (strcmp(qfx_result_text(result), "the file cannot be opened") != 0) {
    fprintf(stderr, "consumer: qfx_result_text(%d) gave '%s'\n", (int)result,
            qfx_result_text(result));
    return 1;
  }

  unsigned char *block = (unsigned char *)HostAlloc(16, 4, __LINE__, "consumer.c");
  if (block == NULL) {
    fprintf(stderr, "consumer: HostAlloc failed\n");
    return 1;
  }
  HostMemSet(block, 0xA5, 64);
  for (i = 0; i < 64; ++i) {
    if (block[i] != 0xA5) {
      fprintf(stderr, "consumer: HostMemSet left byte %u as %u\n", (unsigned)i, block[i]);
      return 1;
    }
  }
  HostFree(block, __LINE__, "consumer.c");
  printf("consumer: ok\n");
  return 0;
}
