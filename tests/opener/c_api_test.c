/* Uses the opener through its C interface only, so that it builds against an
 * installed copy alone.
 *
 *   c_api_test KEY_DIR PAYLOAD BASE64_PAYLOAD DOCUMENT
 *
 * KEY_DIR holds private.pem and iv.txt; PAYLOAD seals DOCUMENT for that pair
 * (named "dev" here), BASE64_PAYLOAD is a payload as Base64 text. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quillmar_opener.h"

static int failures = 0;

#define CHECK(condition)                                                      \
  do {                                                                        \
    if (!(condition)) {                                                       \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

typedef struct {
  char* data;
  size_t size;
} Bytes;

static Bytes readFile(const char* dir, const char* name) {
  char path[4096];
  Bytes bytes = {NULL, 0};
  snprintf(path, sizeof path, "%s%s%s", dir, name[0] ? "/" : "", name);
  FILE* file = fopen(path, "rb");
  if (!file) {
    fprintf(stderr, "cannot read %s\n", path);
    exit(2);
  }
  fseek(file, 0, SEEK_END);
  bytes.size = (size_t)ftell(file);
  fseek(file, 0, SEEK_SET);
  bytes.data = malloc(bytes.size + 1);
  if (!bytes.data || fread(bytes.data, 1, bytes.size, file) != bytes.size) exit(2);
  bytes.data[bytes.size] = '\0';
  fclose(file);
  return bytes;
}

typedef struct {
  const quillmar_opener* opener;
  Bytes payload;
  Bytes document;
  int wrong;
} ThreadWork;

static void* openMany(void* argument) {
  ThreadWork* work = argument;
  for (int i = 0; i < 100; ++i) {
    char* document = NULL;
    size_t size = 0;
    const quillmar_open_failure failure = quillmar_opener_open(
        work->opener, work->payload.data, work->payload.size, 0, &document, &size, NULL);
    if (failure != QUILLMAR_OPEN_OK || size != work->document.size ||
        memcmp(document, work->document.data, size) != 0) {
      ++work->wrong;
    }
    quillmar_free(document);
  }
  return NULL;
}

typedef struct {
  int calls;
  int matches;
  const char* key;
} Collected;

static void collect(void* context, const char* document, size_t size, const char* key_name) {
  Collected* collected = context;
  ++collected->calls;
  collected->key = key_name;
  collected->matches = size > 0 && document[size] == '\0';
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: c_api_test KEY_DIR PAYLOAD BASE64_PAYLOAD DOCUMENT\n");
    return 2;
  }
  Bytes pem = readFile(argv[1], "private.pem");
  Bytes iv = readFile(argv[1], "iv.txt");
  if (iv.size > 0 && iv.data[iv.size - 1] == '\n') iv.data[--iv.size] = '\0';
  const Bytes payload = readFile(argv[2], "");
  const Bytes base64 = readFile(argv[3], "");
  const Bytes expected = readFile(argv[4], "");
  char error[256];

  /* Pairs that cannot make an opener: the reason comes back as text. */
  const quillmar_key_pair notPem = {"bad", "hello", iv.data};
  CHECK(quillmar_opener_create(&notPem, 1, NULL, error, sizeof error) == NULL);
  CHECK(strstr(error, "bad: ") == error);
  const quillmar_key_pair twice[] = {{"dev", pem.data, iv.data}, {"dev", pem.data, iv.data}};
  CHECK(quillmar_opener_create(twice, 2, NULL, error, sizeof error) == NULL);
  CHECK(strstr(error, "two key pairs") != NULL);
  const quillmar_key_pair noIv = {"dev", pem.data, NULL};
  CHECK(quillmar_opener_create(&noIv, 1, NULL, error, 4) == NULL);
  CHECK(strlen(error) == 3);
  CHECK(quillmar_opener_create(NULL, 0, NULL, NULL, 0) == NULL);

  const quillmar_key_pair pair = {"dev", pem.data, iv.data};
  quillmar_opener* opener = quillmar_opener_create(&pair, 1, NULL, error, sizeof error);
  if (!opener) {
    fprintf(stderr, "create: %s\n", error);
    return 1;
  }
  CHECK(quillmar_opener_key_count(opener) == 1);
  CHECK(strcmp(quillmar_opener_key_name(opener, 0), "dev") == 0);
  CHECK(quillmar_opener_key_name(opener, 1) == NULL);

  char* document = NULL;
  size_t size = 0;
  const char* key = NULL;
  CHECK(quillmar_opener_open(opener, payload.data, payload.size, 0, &document, &size, &key) ==
        QUILLMAR_OPEN_OK);
  CHECK(document && size == expected.size && memcmp(document, expected.data, size) == 0);
  CHECK(document && document[size] == '\0');
  CHECK(key && strcmp(key, "dev") == 0);
  quillmar_free(document);

  CHECK(quillmar_opener_open(opener, base64.data, base64.size, QUILLMAR_OPEN_BASE64, &document,
                             &size, NULL) == QUILLMAR_OPEN_OK);
  CHECK(document && size == expected.size && memcmp(document, expected.data, size) == 0);
  quillmar_free(document);

  Collected collected = {0, 0, NULL};
  CHECK(quillmar_opener_open_with(opener, payload.data, payload.size, 0, collect, &collected) ==
        QUILLMAR_OPEN_OK);
  CHECK(collected.calls == 1 && collected.matches && strcmp(collected.key, "dev") == 0);

  /* Failures: the kind as a value, nothing handed out. */
  char* broken = malloc(payload.size);
  memcpy(broken, payload.data, payload.size);
  broken[payload.size - 1] ^= 1;
  key = "untouched";
  const quillmar_open_failure failure =
      quillmar_opener_open(opener, broken, payload.size, 0, &document, &size, &key);
  CHECK(failure != QUILLMAR_OPEN_OK && document == NULL && size == 0 && key == NULL);
  CHECK(strlen(quillmar_open_failure_name(failure)) > 0);
  CHECK(quillmar_opener_open(opener, broken, 100, 0, &document, &size, NULL) ==
        QUILLMAR_OPEN_TOO_SHORT);
  CHECK(strcmp(quillmar_open_failure_id(QUILLMAR_OPEN_TOO_SHORT), "too_short") == 0);
  CHECK(strcmp(quillmar_open_failure_name(QUILLMAR_OPEN_BAD_GZIP), "bad gzip stream") == 0);
  CHECK(quillmar_opener_open_with(opener, broken, payload.size, 0, collect, &collected) !=
            QUILLMAR_OPEN_OK &&
        collected.calls == 1);
  CHECK(quillmar_opener_open(NULL, payload.data, payload.size, 0, &document, &size, NULL) ==
        QUILLMAR_OPEN_BAD_ARGUMENT);
  CHECK(quillmar_opener_open(opener, payload.data, payload.size, 0, NULL, &size, NULL) ==
        QUILLMAR_OPEN_BAD_ARGUMENT);
  CHECK(quillmar_opener_open_with(opener, payload.data, payload.size, 0, NULL, NULL) ==
        QUILLMAR_OPEN_BAD_ARGUMENT);
  CHECK(strcmp(quillmar_open_failed_message(), "cannot open payload") == 0);
  free(broken);

  /* One opener, many threads. */
  enum { kThreads = 8 };
  pthread_t threads[kThreads];
  ThreadWork work[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    work[t] = (ThreadWork){opener, payload, expected, 0};
    CHECK(pthread_create(&threads[t], NULL, openMany, &work[t]) == 0);
  }
  for (int t = 0; t < kThreads; ++t) {
    pthread_join(threads[t], NULL);
    CHECK(work[t].wrong == 0);
  }

  /* The producer's side: a payload's shard and its stream. */
  quillmar_producer* producer =
      quillmar_producer_create("{quillmar}:payloads", 6, QUILLMAR_SHARD_BY_DIGEST, error,
                               sizeof error);
  CHECK(producer != NULL);
  CHECK(strcmp(quillmar_producer_stream(producer, 0), "{quillmar-0}:payloads") == 0);
  CHECK(strcmp(quillmar_producer_stream(producer, 5), "{quillmar-5}:payloads") == 0);
  CHECK(quillmar_producer_stream(producer, 6) == NULL);
  const long raw = quillmar_producer_shard(producer, payload.data, payload.size, 0);
  CHECK(raw >= 0 && raw < 6);
  CHECK(quillmar_producer_shard(producer, payload.data, payload.size, 0) == raw);
  const long decoded =
      quillmar_producer_shard(producer, base64.data, base64.size, QUILLMAR_OPEN_BASE64);
  CHECK(decoded >= 0 && decoded < 6);
  CHECK(quillmar_producer_shard(producer, NULL, 0, 0) >= 0);
  CHECK(quillmar_producer_shard(producer, NULL, 5, 0) == -1);
  CHECK(quillmar_producer_shard(NULL, payload.data, payload.size, 0) == -1);
  quillmar_producer_destroy(producer);
  producer = quillmar_producer_create("{q}:in", 3, QUILLMAR_SHARD_ROUND_ROBIN, error, sizeof error);
  CHECK(producer != NULL);
  for (long turn = 0; turn < 7; ++turn) {
    CHECK(quillmar_producer_shard(producer, payload.data, payload.size, 0) == turn % 3);
  }
  quillmar_producer_destroy(producer);
  producer = quillmar_producer_create("plain", 1, QUILLMAR_SHARD_BY_DIGEST, error, sizeof error);
  CHECK(producer && strcmp(quillmar_producer_stream(producer, 0), "plain") == 0);
  CHECK(producer && quillmar_producer_shard(producer, payload.data, payload.size, 0) == 0);
  quillmar_producer_destroy(producer);
  CHECK(quillmar_producer_create("plain", 2, QUILLMAR_SHARD_BY_DIGEST, error, sizeof error) ==
        NULL);
  CHECK(strstr(error, "hash tag") != NULL);
  CHECK(quillmar_producer_create("{}:in", 2, QUILLMAR_SHARD_BY_DIGEST, error, sizeof error) ==
        NULL);
  CHECK(quillmar_producer_create("{q}:in", 0, QUILLMAR_SHARD_BY_DIGEST, error, sizeof error) ==
        NULL);
  CHECK(quillmar_producer_create("{q}:in", 1025, QUILLMAR_SHARD_BY_DIGEST, error, sizeof error) ==
        NULL);
  CHECK(quillmar_producer_create(NULL, 1, QUILLMAR_SHARD_BY_DIGEST, NULL, 0) == NULL);
  CHECK(quillmar_producer_create("{q}:in", 2, (quillmar_shard_choice)7, error, sizeof error) ==
        NULL);
  quillmar_producer_destroy(NULL);

  quillmar_opener_destroy(opener);
  quillmar_opener_destroy(NULL);
  free(pem.data);
  free(iv.data);
  free(payload.data);
  free(base64.data);
  free(expected.data);
  if (failures == 0) printf("c_api_test: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
