/* C interface of the payload opener, for servers written in languages other
 * than C++ (through cgo, ctypes, Rust's FFI, Java's FFM or JNI).
 *
 *   quillmar_key_pair pairs[] = {{"2025", pem2025, iv2025}, {"2024", pem2024, iv2024}};
 *   char error[256];
 *   quillmar_opener* opener = quillmar_opener_create(pairs, 2, NULL, error, sizeof error);
 *   if (!opener) die(error);
 *
 *   char* document; size_t size; const char* key;
 *   quillmar_open_failure failure =
 *       quillmar_opener_open(opener, body, body_size, 0, &document, &size, &key);
 *   if (failure == QUILLMAR_OPEN_OK) { store(document, size); count(key); quillmar_free(document);
 * } else { log(quillmar_open_failure_name(failure)); reply(quillmar_open_failed_message()); }
 *
 *   quillmar_opener_destroy(opener);
 *
 * One opener may be used by any number of threads at once: opening reads it
 * and changes nothing. Create it once, destroy it after the last open.
 */
#ifndef QUILLMAR_OPENER_H
#define QUILLMAR_OPENER_H

#include <stddef.h>

#include "quillmar_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct quillmar_opener quillmar_opener;

/* Why a payload did not open: for the server's own log. The sender is only
 * ever told quillmar_open_failed_message(); telling it which step failed
 * would let it probe the key. */
typedef enum quillmar_open_failure {
  QUILLMAR_OPEN_OK = 0,
  QUILLMAR_OPEN_TOO_SHORT = 1,        /* fewer than 144 bytes */
  QUILLMAR_OPEN_BAD_LENGTH = 2,       /* ciphertext not a whole number of blocks */
  QUILLMAR_OPEN_TOO_LARGE = 3,        /* over the input limit */
  QUILLMAR_OPEN_BAD_KEY = 4,          /* no pair of the ring gave a well-formed key */
  QUILLMAR_OPEN_BAD_PADDING = 5,      /* the last block's padding is wrong */
  QUILLMAR_OPEN_BAD_GZIP = 6,         /* not a single well-formed gzip member */
  QUILLMAR_OPEN_TOO_LARGE_OUTPUT = 7, /* expands past the output limit */
  QUILLMAR_OPEN_TRAILING_DATA = 8,    /* bytes after the gzip member */
  QUILLMAR_OPEN_HASH_MISMATCH = 9,    /* the key's hash part does not match the text */
  QUILLMAR_OPEN_BAD_BASE64 = 10,      /* the Base64 text does not decode */
  QUILLMAR_OPEN_INTERNAL = 11,        /* out of memory, or the crypto library failed */
  QUILLMAR_OPEN_BAD_ARGUMENT = 12     /* a null pointer where one is needed */
} quillmar_open_failure;

/* One key pair of a ring: NUL-terminated texts, copied by create. */
typedef struct quillmar_key_pair {
  const char* name;        /* what opens report; distinct within a ring */
  const char* private_pem; /* RSA 1024-bit private key, PEM, not encrypted */
  const char* iv_text;     /* the 16 characters of the IV text */
} quillmar_key_pair;

/* Zero in a field keeps its default: 16 MiB of input, 64 MiB of document. */
typedef struct quillmar_open_limits {
  size_t max_input_bytes;
  size_t max_output_bytes;
} quillmar_open_limits;

/* Flags of the open calls. */
#define QUILLMAR_OPEN_BASE64 1u /* the payload is Base64 text, standard or URL-safe */

/* A ring of count pairs, tried in order (a payload carries no key id).
 * limits may be NULL. On failure returns NULL and, when error is not NULL,
 * writes why into error (NUL-terminated, cut to error_size). */
QUILLMAR_OPENER_API quillmar_opener* quillmar_opener_create(const quillmar_key_pair* pairs,
                                                            size_t count,
                                                            const quillmar_open_limits* limits,
                                                            char* error, size_t error_size);

/* Accepts NULL. */
QUILLMAR_OPENER_API void quillmar_opener_destroy(quillmar_opener* opener);

QUILLMAR_OPENER_API size_t quillmar_opener_key_count(const quillmar_opener* opener);
/* The name of pair index, owned by the opener; NULL past the end. */
QUILLMAR_OPENER_API const char* quillmar_opener_key_name(const quillmar_opener* opener,
                                                         size_t index);

/* Opens one payload. On QUILLMAR_OPEN_OK, *document is a new buffer of
 * *document_size bytes and one more NUL byte, freed with quillmar_free, and
 * *key_name (when key_name is not NULL) the name of the pair that opened it,
 * owned by the opener. Otherwise *document is NULL, *document_size 0 and
 * *key_name NULL. */
QUILLMAR_OPENER_API quillmar_open_failure
quillmar_opener_open(const quillmar_opener* opener, const void* payload, size_t payload_size,
                     unsigned flags, char** document, size_t* document_size, const char** key_name);

/* Called with the document during quillmar_opener_open_with; the bytes are
 * the opener's and gone once it returns. */
typedef void (*quillmar_document_fn)(void* context, const char* document, size_t size,
                                     const char* key_name);

/* As quillmar_opener_open, but hands the document to callback (only on
 * success), which saves a copy. */
QUILLMAR_OPENER_API quillmar_open_failure
quillmar_opener_open_with(const quillmar_opener* opener, const void* payload, size_t payload_size,
                          unsigned flags, quillmar_document_fn callback, void* context);

/* "bad key block", "bad gzip stream"...: for a log line. */
QUILLMAR_OPENER_API const char* quillmar_open_failure_name(quillmar_open_failure failure);
/* "bad_key", "bad_gzip"...: for counters and JSON keys. */
QUILLMAR_OPENER_API const char* quillmar_open_failure_id(quillmar_open_failure failure);
/* "cannot open payload": the one answer to the sender. */
QUILLMAR_OPENER_API const char* quillmar_open_failed_message(void);

/* The producer's side of a sharded input: which of a worker's --shards N
 * input streams a payload goes to. The caller adds the entry with its own
 * Redis client, to the stream named here, with the payload in the field
 * "payload":
 *
 *   quillmar_producer* producer = quillmar_producer_create(
 *       "{quillmar}:payloads", 6, QUILLMAR_SHARD_BY_DIGEST, error, sizeof error);
 *   long shard = quillmar_producer_shard(producer, body, body_size, QUILLMAR_OPEN_BASE64);
 *   redis_xadd(quillmar_producer_stream(producer, (size_t)shard), "payload", body, body_size);
 *   quillmar_producer_destroy(producer);
 *
 * Shard K's stream is the input's name with its hash tag T made T-K
 * ("{quillmar-3}:payloads"); one shard keeps the name as it is. A producer
 * may be used by any number of threads at once. */
typedef struct quillmar_producer quillmar_producer;

typedef enum quillmar_shard_choice {
  /* By the SHA-256 of the sealed bytes (Base64 text decoded first): the same
   * payload always goes to the same shard, where the worker's --assess
   * remembers it, so a replay is seen. */
  QUILLMAR_SHARD_BY_DIGEST = 0,
  /* Each shard in turn: an even spread, but a replay that lands in another
   * shard than the first sight goes unseen. */
  QUILLMAR_SHARD_ROUND_ROBIN = 1
} quillmar_shard_choice;

/* input: the workers' --input (its hash tag is needed when shards > 1);
 * shards: their --shards, 1 to 1024. On failure returns NULL and, when error
 * is not NULL, writes why into error. */
QUILLMAR_OPENER_API quillmar_producer* quillmar_producer_create(const char* input, size_t shards,
                                                                quillmar_shard_choice choice,
                                                                char* error, size_t error_size);

/* Accepts NULL. */
QUILLMAR_OPENER_API void quillmar_producer_destroy(quillmar_producer* producer);

/* The shard of a payload (flags: QUILLMAR_OPEN_BASE64 for Base64 text), from
 * 0 to shards - 1; -1 for a NULL producer, or a NULL payload of some size. */
QUILLMAR_OPENER_API long quillmar_producer_shard(quillmar_producer* producer, const void* payload,
                                                 size_t payload_size, unsigned flags);

/* The input stream of a shard, owned by the producer; NULL past the last. */
QUILLMAR_OPENER_API const char* quillmar_producer_stream(const quillmar_producer* producer,
                                                         size_t shard);

#ifdef __cplusplus
}
#endif

#endif /* QUILLMAR_OPENER_H */
