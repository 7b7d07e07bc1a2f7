/* C interface of the document assessment: device keys and integrity
 * signals of an opened document, as one JSON text. Part of
 * libquillmar-opener, beside quillmar_opener.h.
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
 * Any bytes are accepted as the document: one that is not JSON, not an
 * object, nested too deep or too large, or with a repeated key, is assessed
 * with "schema" "valid" false and its errors, and "unreadable_why" says why.
 * The assessment is at most 453,066 bytes with the default error cap. Calls
 * may run on any number of threads at once.
 */
#ifndef QUILLMAR_ASSESS_H
#define QUILLMAR_ASSESS_H

#include <stddef.h>

#include "quillmar_opener.h"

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

/* Zero in a field keeps its default. */
typedef struct quillmar_assess_options {
  unsigned flags;
  const char* replay_evidence; /* with QUILLMAR_ASSESS_REPLAYED: its evidence text, or NULL */
  size_t max_document_bytes;   /* default 16 MiB */
  size_t max_depth;            /* default 32 levels */
} quillmar_assess_options;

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
