/*
 * libhlqvr's C API: seal a text into an envelope, open an envelope back into
 * its text, and inspect an envelope field by field. For servers and tools
 * that read what apps seal; plain C, usable from C, C++, Go, Rust or Python's
 * ctypes. The library has no state: every function may run on any number of
 * threads at once.
 *
 * Texts are UTF-8 (RFC 3629) with explicit lengths. An envelope carries its
 * text in the form a Java VM hands over (modified UTF-8): sealing converts
 * UTF-8 into it as HotSpot would (U+0000 as C0 80, a supplementary character
 * as its surrogate pair), and opening converts back, whether the envelope
 * was sealed that way or, as on Android, with four-byte sequences. So every
 * envelope opens to the same text here as through the app's _free. Two
 * things UTF-8 cannot say get a clear answer, never a silent change: a text
 * holding a lone surrogate opens to HLQVR_LONE_SURROGATE, and bytes that are
 * not UTF-8 do not seal (HLQVR_TEXT_NOT_WELL_FORMED). With HLQVR_RAW, seal
 * and open take and give the enveloped bytes as they are, unconverted.
 *
 * Results are allocated by the library; release them with hlqvr_free.
 *
 * What an envelope does not do: it obscures a text, it does not protect it.
 * The key and IV travel inside the envelope, so anyone who holds one can
 * open it; and it carries no integrity check, so a changed envelope may open
 * to other bytes without an error. Do not use it where secrecy or
 * authenticity matter.
 *
 * The same API comes as a static library (libhlqvr_core.a) and as a shared
 * one (libhlqvr_c.so.1, its symbols versioned HLQVR_1.0, HLQVR_1.1 for
 * hlqvr_status_name, and HLQVR_1.2 for hlqvr_seal_utf16,
 * hlqvr_longest_envelope, the output forms, batches and lines at the end of
 * this header)
 * for callers that load it at run time, such as Python's ctypes.
 */
#ifndef HLQVR_HLQVR_H
#define HLQVR_HLQVR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define HLQVR_API __attribute__((visibility("default")))
#define HLQVR_NODISCARD __attribute__((warn_unused_result))
#else
#define HLQVR_API
#define HLQVR_NODISCARD
#endif

/* The version of this header; hlqvr_version() gives the library's. */
#define HLQVR_VERSION_MAJOR 1
#define HLQVR_VERSION_MINOR 0
#define HLQVR_VERSION_PATCH 0
#define HLQVR_VERSION_STRING "1.0.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, for comparisons in #if. */
#define HLQVR_VERSION_NUMBER \
  ((HLQVR_VERSION_MAJOR * 10000) + (HLQVR_VERSION_MINOR * 100) + HLQVR_VERSION_PATCH)

typedef enum hlqvr_status {
  HLQVR_OK = 0,
  /* Open: too short, not "QVR$" at the start, the version digit not "1", or
     a NUL byte inside. */
  HLQVR_NOT_AN_ENVELOPE = 1,
  /* Open: its fields do not fit inside it, or its body does not stand for a
     whole, positive number of blocks within the longest ciphertext. Seal: a
     text longer than HLQVR_MAX_TEXT_BYTES in the VM's form. */
  HLQVR_OUTSIDE_LIMITS = 2,
  /* Seal: the text is not UTF-8 (or, raw, holds a NUL byte). Open: the
     decrypted bytes are not what a VM hands out (a damaged envelope). */
  HLQVR_TEXT_NOT_WELL_FORMED = 3,
  /* Open: the text holds a surrogate without its partner. A high surrogate
     whose next bytes are not its partner, well-formed or not, is lone.
     Where an opened text holds both faults, the one that comes first in the
     text decides: a lone surrogate before bytes that are not well-formed
     opens to HLQVR_LONE_SURROGATE, the other way round to
     HLQVR_TEXT_NOT_WELL_FORMED. */
  HLQVR_LONE_SURROGATE = 4,
  /* Seal: an empty text, which has no envelope. */
  HLQVR_EMPTY_TEXT = 5,
  HLQVR_OUT_OF_MEMORY = 6,
  /* A null pointer where one is not allowed, or an unknown flag. */
  HLQVR_INVALID_ARGUMENT = 7
} hlqvr_status;

/* The longest text, in bytes of the VM's form, that seals: its envelope
   stays within the 2^31 - 1 characters of a Java String. */
#define HLQVR_MAX_TEXT_BYTES 1610612687u

/* The longest envelope that can open: its filler count digit read as the
   largest signed byte, and the longest body whose bytes stay within the
   longest ciphertext. A longer input opens to HLQVR_NOT_AN_ENVELOPE or
   HLQVR_OUTSIDE_LIMITS, so a reader may refuse it by its length alone (the
   hlqvr tool does). */
#define HLQVR_MAX_ENVELOPE_BYTES 2147483702u

/* Flags. */
#define HLQVR_RAW 1u /* no conversion: the enveloped bytes as they are */

/* The version of the library at run time, such as "1.0.0": with a shared
   library it may differ from the header's HLQVR_VERSION_STRING. */
HLQVR_API const char* hlqvr_version(void);

/* A short English description of a status, such as "not an envelope", for
   people: its wording may change from one version to the next. An unknown
   status gives "unknown status". */
HLQVR_API const char* hlqvr_status_text(hlqvr_status status);

/* The name of a status, for programs: "ok", "not-an-envelope",
   "outside-limits", "text-not-well-formed", "lone-surrogate", "empty-text",
   "out-of-memory", "invalid-argument"; an unknown status gives
   "unknown-status", never null. The names are stable: a later version adds
   names for new statuses but never changes or removes one. The shared
   library exports it at the symbol version HLQVR_1.1. */
HLQVR_API const char* hlqvr_status_name(hlqvr_status status);

/* Seals text[0..text_len) into a new envelope: printable ASCII, NUL-terminated,
   its length in *envelope_len (which may be null). On failure, an argument
   error among them, *envelope is null and *envelope_len 0, wherever those
   pointers are not null. Each call draws a fresh key and IV. */
HLQVR_NODISCARD HLQVR_API hlqvr_status hlqvr_seal(const char* text, size_t text_len, unsigned flags,
                                                  char** envelope, size_t* envelope_len);

/* Opens envelope[0..envelope_len) into a new text, NUL-terminated after its
 *text_len bytes (a text may hold U+0000, so take its length from
 *text_len, which may be null otherwise). On failure, an argument error among
 them, *text is null and *text_len 0, wherever those pointers are not null. */
HLQVR_NODISCARD HLQVR_API hlqvr_status hlqvr_open(const char* envelope, size_t envelope_len,
                                                  unsigned flags, char** text, size_t* text_len);

/* Seals a text given as UTF-16 code units, the way a VM's String holds
   them: every unit in the VM's form on its own (U+0000 as C0 80, each half
   of a surrogate pair, and a lone surrogate, as three bytes), as a VM
   hands such a String over. So a text UTF-8 cannot carry seals too, and
   opens again only with HLQVR_RAW (or, in the app, to the same String).
   Answers as hlqvr_seal does with HLQVR_RAW: HLQVR_EMPTY_TEXT for no
   units, HLQVR_OUTSIDE_LIMITS past HLQVR_MAX_TEXT_BYTES in the VM's form.
   The shared library exports it at the symbol version HLQVR_1.2. */
HLQVR_NODISCARD HLQVR_API hlqvr_status hlqvr_seal_utf16(const uint16_t* units, size_t count,
                                                        char** envelope, size_t* envelope_len);

/* The longest envelope hlqvr_seal makes of a text of text_len bytes in the
   VM's form (the most filler, seven characters); every envelope of such a
   text is that long or up to three characters shorter. SIZE_MAX for a text
   longer than HLQVR_MAX_TEXT_BYTES, which does not seal. HLQVR_1.2. */
HLQVR_API size_t hlqvr_longest_envelope(size_t text_len);

/* Releases what hlqvr_seal and hlqvr_open returned. Null is allowed. */
HLQVR_API void hlqvr_free(void* p);

typedef enum hlqvr_padding {
  HLQVR_PADDING_NOT_REACHED = 0, /* nothing was decrypted */
  HLQVR_PADDING_CUT_FILL = 1,    /* last byte 1..15: that many bytes cut */
  HLQVR_PADDING_CUT_BLOCK = 2,   /* last byte 16, a block of sixteen 16s cut */
  HLQVR_PADDING_KEPT_BLOCK = 3,  /* last byte 16 but no such block: nothing cut */
  HLQVR_PADDING_NONE = 4         /* last byte 0 or above 16: nothing cut */
} hlqvr_padding;

/* The padding rule's outcome in one word, such as "cut-fill": "not-reached",
   "cut-fill", "cut-block", "kept-block" or "none". */
HLQVR_API const char* hlqvr_padding_name(hlqvr_padding padding);

/* An envelope, field by field, as the reader sees it. */
typedef struct hlqvr_inspection {
  int is_envelope;          /* length, magic and version digit pass */
  int filler_count;         /* byte 4 as a signed byte, minus '0' */
  int fields_inside;        /* the IV text, body and key text lie inside it */
  char iv_text[17];         /* the IV as the cipher uses it (the field read
                               backwards), NUL-terminated; "" if not inside */
  char key_text[17];        /* the last 16 bytes; "" if not inside */
  size_t body_length;       /* B, characters between IV text and key text */
  size_t decrypt_length;    /* floor(3B / 4), bytes the body stands for */
  int within_limits;        /* the decoder's limits: it decrypts */
  int last_byte;            /* the last decrypted byte, or -1 */
  hlqvr_padding padding;    /* what the padding rule did with it */
  size_t text_length;       /* bytes left after the padding rule, VM's form */
  hlqvr_status text_status; /* HLQVR_OK, HLQVR_TEXT_NOT_WELL_FORMED or
                               HLQVR_LONE_SURROGATE (the first fault in the
                               text); HLQVR_OK if not reached */
  hlqvr_status open_status; /* what hlqvr_open without flags answers */
} hlqvr_inspection;

/* Fills *report for envelope[0..envelope_len). Answers HLQVR_OK whatever the
   envelope holds (the findings are in the report), HLQVR_INVALID_ARGUMENT or
   HLQVR_OUT_OF_MEMORY; the report is set, as far as it got, on every answer
   but a null report. */
HLQVR_NODISCARD HLQVR_API hlqvr_status hlqvr_inspect(const char* envelope, size_t envelope_len,
                                                     hlqvr_inspection* report);

/* Showing what the API gives as the hlqvr tool shows it, so that every
   surface that prints an envelope's findings or a text prints the same
   bytes. The shared library exports these at the symbol version
   HLQVR_1.2. */

/* What an inspection's field holds. */
typedef enum hlqvr_field_kind {
  HLQVR_FIELD_BOOLEAN = 0, /* integer is 0 or 1 */
  HLQVR_FIELD_INTEGER = 1, /* integer */
  HLQVR_FIELD_TEXT = 2     /* text: a name, or printable ASCII */
} hlqvr_field_kind;

/* One field of an inspection, as `hlqvr inspect --json` gives it. */
typedef struct hlqvr_field {
  const char* name; /* such as "filler_count": stable, as status names are */
  hlqvr_field_kind kind;
  long long integer;
  char text[68]; /* NUL-terminated; "" unless kind is HLQVR_FIELD_TEXT */
} hlqvr_field;

/* How many fields an inspection shows. */
HLQVR_API size_t hlqvr_inspection_field_count(void);

/* Fills *field with the field at index (from 0) of a report, in the order
   `hlqvr inspect --json` gives them: "envelope", "filler_count",
   "fields_inside", "iv_text", "key_text", "body_length", "decrypt_length",
   "within_limits", "last_byte", "padding", "text_length", "text" (the text's
   status name) and "opens" (the open status's name). The IV text and key
   text come in their printable form (hlqvr_printable), the padding and the
   statuses by their names. HLQVR_INVALID_ARGUMENT for a null pointer or an
   index from hlqvr_inspection_field_count() on. */
HLQVR_NODISCARD HLQVR_API hlqvr_status hlqvr_inspection_field(const hlqvr_inspection* report,
                                                              size_t index, hlqvr_field* field);

/* Bytes that may not be text (a file name, a damaged envelope's fields) as
   printable ASCII: bytes 0x20 to 0x7e as they stand but the backslash, every
   other byte as \xHH (lowercase). Writes at most 4 * length bytes to out,
   no NUL, and gives how many. */
HLQVR_API size_t hlqvr_printable(const char* bytes, size_t length, char* out);

/* Why a text cannot stand on a plain output line, or null if it can. A line
   ends at a line feed, and a carriage return before one (or at the end) is
   taken as part of the ending: a text holding either would not come back
   whole from its line. Neither byte occurs inside a UTF-8 sequence. The
   reason is the tool's message, which names its --json. */
HLQVR_API const char* hlqvr_plain_line_refusal(const char* text, size_t length);

/* What the tool says after hlqvr_status_text of the status an envelope
   failed to open with: how to get a text that UTF-8 cannot carry (with its
   --raw); "" for any other status. */
HLQVR_API const char* hlqvr_open_failure_note(hlqvr_status status);

/* Batches and lines: many items in one call, and the one rule by which
   every surface reads input lines, for tools and bindings that work
   thousands of items at a time. The shared library exports these at the
   symbol version HLQVR_1.2. */

/* What a batch does with each of its items. */
typedef enum hlqvr_operation {
  HLQVR_SEAL_ITEMS = 0, /* each item a text, as hlqvr_seal takes it */
  HLQVR_OPEN_ITEMS = 1  /* each item an envelope, as hlqvr_open takes it */
} hlqvr_operation;

/* A batch's flag: each item is a line, and its line end (see
   hlqvr_line_length) is dropped before the item is worked. */
#define HLQVR_LINES 2u

/* The length of a line without its line end: a line feed at its end, and
   then one carriage return before it, or at the end of a last line that has
   no line feed. Whatever else the line holds is its own. */
HLQVR_API size_t hlqvr_line_length(const char* line, size_t length);

/* Splits data[0..length) into lines, each up to and with its line feed:
   writes the lengths of at most `most` of them, in order, to lengths and
   gives how many. The bytes after the last line feed are a line too only
   when `ended` is not 0 (the input has ended), else they wait for more
   input. *used (which may be null) gets the bytes the lines given cover, so
   the next call starts at data + *used. */
HLQVR_API size_t hlqvr_split_lines(const char* data, size_t length, int ended, size_t* lengths,
                                   size_t most, size_t* used);

/* Seals or opens count items laid end to end in items: item i is the
   lengths[i] bytes after item i - 1. Each is worked as hlqvr_seal or
   hlqvr_open works it with the same flags (HLQVR_RAW; with HLQVR_LINES,
   once its line end is dropped), and its status goes to statuses[i]. The
   results lie end to end in one new block, *results, NUL-terminated after
   the last one (release it with hlqvr_free): item i's at offsets[i],
   offsets[i + 1] - offsets[i] bytes long, and none for an item that failed.
   offsets holds count + 1 entries.
   Answers HLQVR_OK once every item was worked, whatever their statuses;
   HLQVR_INVALID_ARGUMENT for a null pointer where one is needed, an unknown
   operation or flag; HLQVR_OUT_OF_MEMORY when the block of results cannot
   be had, its size past what a size_t holds among them. On every answer but
   HLQVR_OK no item was worked, *results is null, every offset 0 and every
   status that answer, wherever those pointers are not null. */
HLQVR_NODISCARD HLQVR_API hlqvr_status hlqvr_batch(hlqvr_operation operation, const char* items,
                                                   const size_t* lengths, size_t count,
                                                   unsigned flags, char** results, size_t* offsets,
                                                   hlqvr_status* statuses);

/* The line that reports an item that failed, as the hlqvr tool writes it to
   standard error: "hlqvr: SOURCE:LINE: MESSAGE" and a line feed, or
   "hlqvr: argument LINE: MESSAGE" and a line feed when source is null (the
   item was an argument). Writes at most size bytes to out (which may be
   null when size is 0), NUL-terminated unless size is 0, as snprintf does,
   and gives the whole line's length without the NUL. */
HLQVR_API size_t hlqvr_error_line(const char* source, size_t line, const char* message, char* out,
                                  size_t size);

#ifdef __cplusplus
}
#endif

#endif /* HLQVR_HLQVR_H */
