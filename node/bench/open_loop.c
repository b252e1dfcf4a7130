/* The C API's own open rate, the yardstick of the Node.js package's
 * benchmark: hlqvr_open and hlqvr_free on every envelope of a file (one per
 * line), on one thread, in memory, best of three passes.
 * Usage: open_loop FILE */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "hlqvr/hlqvr.h"

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: open_loop FILE\n");
    return 2;
  }
  FILE* f = fopen(argv[1], "rb");
  if (f == NULL || fseek(f, 0, SEEK_END) != 0) {
    perror(argv[1]);
    return 2;
  }
  const long size = ftell(f);
  char* data = malloc((size_t)size + 1);
  rewind(f);
  if (data == NULL || fread(data, 1, (size_t)size, f) != (size_t)size) {
    perror(argv[1]);
    return 2;
  }
  fclose(f);
  /* The lines' starts and lengths, split before the clock starts. */
  size_t n = 0;
  for (long i = 0; i < size; ++i) {
    n += data[i] == '\n';
  }
  const char** line = malloc(n * sizeof *line);
  size_t* length = malloc(n * sizeof *length);
  if (line == NULL || length == NULL) {
    return 2;
  }
  size_t k = 0;
  for (char *p = data, *end = data + size; p < end && k < n; ++k) {
    char* nl = memchr(p, '\n', (size_t)(end - p));
    line[k] = p;
    length[k] = (size_t)(nl - p);
    p = nl + 1;
  }
  double best = 1e300;
  size_t opened = 0;
  for (int pass = 0; pass < 3; ++pass) {
    opened = 0;
    const double t0 = now();
    for (size_t i = 0; i < n; ++i) {
      char* text = NULL;
      size_t text_len = 0;
      opened += hlqvr_open(line[i], length[i], 0, &text, &text_len) == HLQVR_OK;
      hlqvr_free(text);
    }
    const double t = now() - t0;
    best = t < best ? t : best;
  }
  printf("%zu envelopes (%zu opened) in %.3f s: %.0f envelopes/s\n", n, opened, best,
         (double)n / best);
  return opened == n ? 0 : 1;
}
