/* C interface of the document assessment: device keys and integrity
 * signals of an opened document, as one JSON text. Part of
 * libquillmar-opener, beside quillmar_opener.h; its buffers are freed with
 * quillmar_free (quillmar_export.h).
 *
 *   char* assessment; size_t size;
 *   quillmar_assess_options options = {0};
 *   if (seen_before(payload)) options.flags |= QUILLMAR_ASSESS_REPLAYED;
 *   if (quillmar_assess(document, document_size, &options, &assessment, &size) ==
 *       QUILLMAR_ASSESS_OK) {
 *     store(assessment, size);
 *     quillmar_free(assessment);
 *   }
 *
 * Each signal of the assessment has "detected", "state" ("detected",
 * "suspected", "clear" or "unknown", the last with "why") and "evidence";
 * "verdict" lists the signals by state and "coverage" counts the checks that
 * ran and that could not (docs/receiving.md).
 *
 * Any bytes are accepted as the document: one that is not JSON, not an
 * object, nested too deep or too large, or with a repeated key, is assessed
 * with "schema" "valid" false and its errors, "unreadable_why" says why and
 * every signal but "replayed" is unknown. The assessment is at most
 * 1,099,906 bytes with the default error cap. Calls may run on any number of
 * threads at once.
 */
#ifndef QUILLMAR_ASSESS_H
#define QUILLMAR_ASSESS_H

#include <stddef.h>

#include "quillmar_export.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum quillmar_assess_status {
  QUILLMAR_ASSESS_OK = 0,
  QUILLMAR_ASSESS_BAD_ARGUMENT = 1, /* a null pointer where one is needed */
  QUILLMAR_ASSESS_INTERNAL = 2      /* out of memory */
} quillmar_assess_status;

/* Flags of quillmar_assess_options. */
#define QUILLMAR_ASSESS_REPLAYED 1u /* the caller has seen this payload before */

/* What key attestation chains are checked against: loaded once with
 * quillmar_attestation_policy_new, shared by any number of threads, freed
 * with quillmar_attestation_policy_free. */
typedef struct quillmar_attestation_policy quillmar_attestation_policy;

/* Zero in a field keeps its default. */
typedef struct quillmar_assess_options {
  unsigned flags;
  const char* replay_evidence; /* with QUILLMAR_ASSESS_REPLAYED: its evidence text, or NULL */
  size_t max_document_bytes;   /* default 16 MiB */
  size_t max_depth;            /* default 32 levels */
  /* NULL: a chain is read, and reported as not verified */
  const quillmar_attestation_policy* attestation;
} quillmar_assess_options;

typedef struct quillmar_attestation_settings {
  const char* roots_file;  /* PEM trust anchors; required */
  const char* status_file; /* the revocation status list (JSON), or NULL */
  long long time;          /* seconds since 1970 to check chains at; 0: the time of each check */
  const unsigned char* challenge; /* the bytes each chain must answer, or NULL */
  size_t challenge_size;
  const char* const* apps; /* accepted apps, each "PACKAGE:SHA256HEX" */
  size_t app_count;
} quillmar_attestation_settings;

/* On QUILLMAR_ASSESS_OK, *policy is new. On QUILLMAR_ASSESS_BAD_ARGUMENT,
 * *error (when error is not NULL) is a text saying why, freed with
 * quillmar_free. */
QUILLMAR_OPENER_API quillmar_assess_status
quillmar_attestation_policy_new(const quillmar_attestation_settings* settings,
                                quillmar_attestation_policy** policy, char** error);
QUILLMAR_OPENER_API void quillmar_attestation_policy_free(quillmar_attestation_policy* policy);

/* A new attestation challenge: 32 bytes from the system's secure
 * generator, as 43 characters of unpadded Base64url for the app, and as 64
 * hex digits. The server keeps it as the Redis key "<input>:challenge:<hex>"
 * with a time to live (SET key 1 EX seconds NX), which quillmar-open-worker
 * takes when a document answers it. */
#define QUILLMAR_CHALLENGE_BASE64URL_SIZE 44 /* with the NUL */
#define QUILLMAR_CHALLENGE_HEX_SIZE 65       /* with the NUL */
QUILLMAR_OPENER_API quillmar_assess_status quillmar_challenge_new(
    char base64url[QUILLMAR_CHALLENGE_BASE64URL_SIZE], char hex[QUILLMAR_CHALLENGE_HEX_SIZE]);

/* Assesses size bytes of document. On QUILLMAR_ASSESS_OK, *assessment is a
 * new buffer of *assessment_size bytes and one more NUL byte, freed with
 * quillmar_free; otherwise NULL and 0. options may be NULL. */
QUILLMAR_OPENER_API quillmar_assess_status quillmar_assess(const char* document, size_t size,
                                                           const quillmar_assess_options* options,
                                                           char** assessment,
                                                           size_t* assessment_size);

#ifdef __cplusplus
}
#endif

#endif /* QUILLMAR_ASSESS_H */
