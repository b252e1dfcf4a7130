/* A program outside the project that uses the installed C API: seal, open,
   inspect, and a failure's status. */
#include <hlqvr/hlqvr.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  static const char text[] = "consumer \xf0\x9f\x98\x80";
  /* sizeof counts the closing NUL, so subtracting one leaves the 13 bytes of the text, the emoji's
     four included. */
  const size_t text_len = sizeof text - 1;
  char* envelope = NULL;
  size_t envelope_len = 0;
  char* back = NULL;
  size_t back_len = 0;
  char* none = NULL;
  hlqvr_inspection report;
  /* Each later step is joined to ok with &&, so it runs only if every earlier check passed. */
  int ok = hlqvr_seal(text, text_len, 0, &envelope, &envelope_len) == HLQVR_OK;
  ok = ok && hlqvr_open(envelope, envelope_len, 0, &back, &back_len) == HLQVR_OK;
  ok = ok && back_len == text_len && memcmp(back, text, text_len) == 0;
  ok = ok && hlqvr_inspect(envelope, envelope_len, &report) == HLQVR_OK &&
       report.open_status == HLQVR_OK && report.text_length == text_len + 2;
  /* Input that is not an envelope must return its own status and leave the output pointer NULL. */
  ok = ok && hlqvr_open("QVR$nope", 8, 0, &none, NULL) == HLQVR_NOT_AN_ENVELOPE && none == NULL;
  /* On failure the envelope is not printed, since it may never have been set. */
  printf("consumer: %s %s\n", ok ? "ok" : "FAILED", ok ? envelope : "");
  hlqvr_free(envelope);
  hlqvr_free(back);
  return ok ? 0 : 1;
}
