// The C interface over PayloadOpener. No exception crosses it.
#include "quillmar_opener.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "tools/opener/payload_opener.h"
#include "tools/opener/shards.h"

struct quillmar_opener {
  std::unique_ptr<quillmar::PayloadOpener> opener;
};

struct quillmar_producer {
  std::vector<std::string> streams;
  quillmar_shard_choice choice;
  std::atomic<unsigned long> next{0};  // round robin's turn
};

namespace {

using quillmar::OpenFailure;
using quillmar::OpenResult;

constexpr const char* kBadArgumentName = "bad argument";
constexpr const char* kBadArgumentId = "bad_argument";

void setError(char* error, std::size_t errorSize, const std::string& message) {
  if (error == nullptr || errorSize == 0) return;
  std::snprintf(error, errorSize, "%s", message.c_str());
}

quillmar_open_failure toC(OpenFailure failure) {
  return static_cast<quillmar_open_failure>(static_cast<int>(failure));
}

bool isOpenerFailure(quillmar_open_failure failure) {
  return failure >= QUILLMAR_OPEN_OK && failure < quillmar::kOpenFailureCount;
}

OpenResult openPayload(const quillmar_opener* opener, const void* payload, std::size_t size,
                       unsigned flags) {
  const std::string_view bytes(static_cast<const char*>(payload), size);
  return (flags & QUILLMAR_OPEN_BASE64) != 0 ? opener->opener->openBase64(bytes)
                                             : opener->opener->open(bytes);
}

}  // namespace

// The enum values are the C++ ones; a new kind must be added to both.
static_assert(QUILLMAR_OPEN_INTERNAL == static_cast<int>(OpenFailure::kInternal),
              "quillmar_open_failure and OpenFailure differ");
static_assert(QUILLMAR_OPEN_BAD_ARGUMENT == quillmar::kOpenFailureCount,
              "QUILLMAR_OPEN_BAD_ARGUMENT follows the opener's own kinds");

extern "C" {

quillmar_opener* quillmar_opener_create(const quillmar_key_pair* pairs, size_t count,
                                        const quillmar_open_limits* limits, char* error,
                                        size_t error_size) {
  try {
    if (pairs == nullptr && count != 0) {
      setError(error, error_size, "pairs is NULL");
      return nullptr;
    }
    std::vector<quillmar::KeyPairText> texts;
    for (std::size_t i = 0; i < count; ++i) {
      const quillmar_key_pair& pair = pairs[i];
      if (pair.name == nullptr || pair.private_pem == nullptr || pair.iv_text == nullptr) {
        setError(error, error_size, "pair " + std::to_string(i) + " has a NULL field");
        return nullptr;
      }
      texts.push_back({pair.name, pair.private_pem, pair.iv_text});
    }
    quillmar::OpenLimits openLimits;
    if (limits != nullptr && limits->max_input_bytes != 0) {
      openLimits.maxInputBytes = limits->max_input_bytes;
    }
    if (limits != nullptr && limits->max_output_bytes != 0) {
      openLimits.maxOutputBytes = limits->max_output_bytes;
    }
    auto opener = quillmar::PayloadOpener::fromKeyPairs(texts, openLimits);
    for (quillmar::KeyPairText& text : texts) {
      OPENSSL_cleanse(text.privatePem.data(), text.privatePem.size());
    }
    if (!opener) {
      setError(error, error_size, opener.error());
      return nullptr;
    }
    return new quillmar_opener{std::move(*opener)};
  } catch (const std::exception& e) {
    setError(error, error_size, e.what());
    return nullptr;
  }
}

void quillmar_opener_destroy(quillmar_opener* opener) { delete opener; }

size_t quillmar_opener_key_count(const quillmar_opener* opener) {
  return opener == nullptr ? 0 : opener->opener->keyCount();
}

const char* quillmar_opener_key_name(const quillmar_opener* opener, size_t index) {
  if (opener == nullptr || index >= opener->opener->keyCount()) return nullptr;
  return opener->opener->keyName(index).c_str();
}

quillmar_open_failure quillmar_opener_open(const quillmar_opener* opener, const void* payload,
                                           size_t payload_size, unsigned flags, char** document,
                                           size_t* document_size, const char** key_name) {
  if (document != nullptr) *document = nullptr;
  if (document_size != nullptr) *document_size = 0;
  if (key_name != nullptr) *key_name = nullptr;
  if (opener == nullptr || (payload == nullptr && payload_size != 0) || document == nullptr ||
      document_size == nullptr) {
    return QUILLMAR_OPEN_BAD_ARGUMENT;
  }
  try {
    const OpenResult result = openPayload(opener, payload, payload_size, flags);
    if (!result.ok()) return toC(result.error());
    auto* copy = static_cast<char*>(std::malloc(result->text.size() + 1));
    if (copy == nullptr) return QUILLMAR_OPEN_INTERNAL;
    std::memcpy(copy, result->text.data(), result->text.size());
    copy[result->text.size()] = '\0';
    *document = copy;
    *document_size = result->text.size();
    if (key_name != nullptr) *key_name = opener->opener->keyName(result->keyIndex).c_str();
    return QUILLMAR_OPEN_OK;
  } catch (...) {
    return QUILLMAR_OPEN_INTERNAL;
  }
}

quillmar_open_failure quillmar_opener_open_with(const quillmar_opener* opener, const void* payload,
                                                size_t payload_size, unsigned flags,
                                                quillmar_document_fn callback, void* context) {
  if (opener == nullptr || (payload == nullptr && payload_size != 0) || callback == nullptr) {
    return QUILLMAR_OPEN_BAD_ARGUMENT;
  }
  try {
    const OpenResult result = openPayload(opener, payload, payload_size, flags);
    if (!result.ok()) return toC(result.error());
    callback(context, result->text.c_str(), result->text.size(),
             opener->opener->keyName(result->keyIndex).c_str());
    return QUILLMAR_OPEN_OK;
  } catch (...) {
    return QUILLMAR_OPEN_INTERNAL;
  }
}

void quillmar_free(void* document) { std::free(document); }

const char* quillmar_open_failure_name(quillmar_open_failure failure) {
  if (failure == QUILLMAR_OPEN_BAD_ARGUMENT) return kBadArgumentName;
  if (!isOpenerFailure(failure)) return "unknown";
  return quillmar::failureName(static_cast<OpenFailure>(failure));
}

const char* quillmar_open_failure_id(quillmar_open_failure failure) {
  if (failure == QUILLMAR_OPEN_BAD_ARGUMENT) return kBadArgumentId;
  if (!isOpenerFailure(failure)) return "unknown";
  return quillmar::failureId(static_cast<OpenFailure>(failure));
}

const char* quillmar_open_failed_message(void) { return quillmar::kOpenFailedMessage; }

quillmar_producer* quillmar_producer_create(const char* input, size_t shards,
                                            quillmar_shard_choice choice, char* error,
                                            size_t error_size) {
  if (input == nullptr || *input == '\0') {
    setError(error, error_size, "no input stream");
    return nullptr;
  }
  if (shards < 1 || shards > quillmar::kMaxShards) {
    setError(error, error_size, "shards must be from 1 to " + std::to_string(quillmar::kMaxShards));
    return nullptr;
  }
  if (choice != QUILLMAR_SHARD_BY_DIGEST && choice != QUILLMAR_SHARD_ROUND_ROBIN) {
    setError(error, error_size, "unknown shard choice");
    return nullptr;
  }
  if (shards > 1 && quillmar::hashTag(input).empty()) {
    setError(error, error_size,
             std::string("the input stream needs a hash tag to be sharded: ") + input);
    return nullptr;
  }
  try {
    auto producer = std::make_unique<quillmar_producer>();
    producer->choice = choice;
    for (std::size_t k = 0; k < shards; ++k) {
      producer->streams.push_back(
          shards == 1 ? std::string(input) : quillmar::shardKey(input, static_cast<unsigned>(k)));
    }
    return producer.release();
  } catch (const std::exception& e) {
    setError(error, error_size, e.what());
    return nullptr;
  }
}

void quillmar_producer_destroy(quillmar_producer* producer) { delete producer; }

long quillmar_producer_shard(quillmar_producer* producer, const void* payload, size_t payload_size,
                             unsigned flags) {
  if (producer == nullptr || (payload == nullptr && payload_size != 0)) return -1;
  const auto shards = static_cast<unsigned>(producer->streams.size());
  if (producer->choice == QUILLMAR_SHARD_ROUND_ROBIN) {
    return static_cast<long>(producer->next.fetch_add(1, std::memory_order_relaxed) % shards);
  }
  try {
    const std::string_view bytes(static_cast<const char*>(payload), payload_size);
    return quillmar::shardOfPayload(bytes, (flags & QUILLMAR_OPEN_BASE64) != 0, shards);
  } catch (...) {
    return -1;
  }
}

const char* quillmar_producer_stream(const quillmar_producer* producer, size_t shard) {
  if (producer == nullptr || shard >= producer->streams.size()) return nullptr;
  return producer->streams[shard].c_str();
}

}  // extern "C"
