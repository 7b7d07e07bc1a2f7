#include "tools/worker/produce.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

namespace quillmar {
namespace {

constexpr std::size_t kChunk = 256;

// A chunk of files: each one's payload, its stream and, once added, its ID.
struct Chunk {
  std::vector<std::string> payloads;
  std::vector<std::string> streams;
  std::vector<std::string> ids;
};

class Producer {
 public:
  Producer(RedisLink* link, const ProduceSettings& settings) : link_(link), settings_(settings) {}

  // The chunk's files from `start` on; false at one that cannot be read,
  // with those before it in the chunk.
  bool read(const std::vector<std::string>& files, std::size_t start, Chunk* chunk,
            std::string* error) {
    *chunk = Chunk();
    const std::size_t end = std::min(files.size(), start + kChunk);
    bool ok = true;
    for (std::size_t i = start; i < end; ++i) {
      std::ifstream file(files[i], std::ios::binary);
      std::string payload(std::istreambuf_iterator<char>(file), {});
      ok = file.is_open() && !file.bad();
      if (!ok) {
        *error = "cannot read " + files[i];
        break;
      }
      chunk->streams.push_back(
          shardStreams(settings_.streams, settings_.shards, shardOf(payload)).input);
      chunk->payloads.push_back(std::move(payload));
    }
    chunk->ids.resize(chunk->payloads.size());
    return ok;
  }

  // Adds the chunk, a pipeline a stream; false at the first failure, with
  // the IDs of what was added before it.
  bool add(Chunk* chunk, std::string* error) const {
    std::map<std::string, std::vector<std::size_t>> byStream;
    for (std::size_t i = 0; i < chunk->streams.size(); ++i)
      byStream[chunk->streams[i]].push_back(i);
    for (const auto& [stream, indices] : byStream) {
      if (!addToStream(stream, indices, chunk, error)) return false;
    }
    return true;
  }

 private:
  unsigned shardOf(const std::string& payload) {
    if (settings_.choice == ShardChoice::kRoundRobin) {
      return static_cast<unsigned>(turn_++ % settings_.shards);
    }
    return shardOfPayload(payload, settings_.base64, settings_.shards);
  }

  bool addToStream(const std::string& stream, const std::vector<std::size_t>& indices, Chunk* chunk,
                   std::string* error) const {
    std::vector<Command> commands;
    commands.reserve(indices.size());
    for (std::size_t i : indices) {
      commands.push_back({"XADD", stream, "*", "payload", chunk->payloads[i]});
    }
    std::vector<Reply> replies;
    if (!link_->pipeline(stream, commands, &replies, error)) return false;
    bool ok = true;
    for (std::size_t r = 0; r < replies.size(); ++r) {
      const std::string text(replyText(replies[r].get()));
      if (!isErrorReply(replies[r].get())) {
        chunk->ids[indices[r]] = text;
      } else if (ok) {
        *error = "XADD ";
        *error += stream;
        *error += ": ";
        *error += text;
        ok = false;
      }
    }
    return ok;
  }

  RedisLink* link_;
  const ProduceSettings& settings_;
  unsigned long turn_ = 0;
};

}  // namespace

bool producePayloads(RedisLink* link, const ProduceSettings& settings,
                     const std::vector<std::string>& files, std::FILE* out, std::string* error) {
  Producer producer(link, settings);
  std::size_t added = 0;
  Chunk chunk;
  for (std::size_t start = 0; start < files.size(); start += kChunk) {
    std::string readError;
    const bool read = producer.read(files, start, &chunk, &readError);
    const bool ok = producer.add(&chunk, error) && read;
    if (!read && error->empty()) *error = readError;
    for (std::size_t i = 0; i < chunk.ids.size(); ++i) {
      if (chunk.ids[i].empty()) continue;
      std::fprintf(out, "%s %s\n", chunk.streams[i].c_str(), chunk.ids[i].c_str());
      ++added;
    }
    if (!ok) break;
  }
  if (added == files.size()) return true;
  *error += " (" + std::to_string(added) + " of " + std::to_string(files.size()) +
            " payloads added, as listed)";
  return false;
}

}  // namespace quillmar
