// quillmar-worker-bench [--entries N] [--rounds R] [--workers W] [--batch B]:
// payloads per second of W quillmar-open-worker processes through a private
// redis-server, against `quillmar-open --jsonl -j W` on the same Base64
// payloads, in alternating rounds (A B A B ...); medians and their ratio.
// Then the same workers with --assess against without, on documents of the
// document's own shape (3 KB, every key), also in alternating rounds. Then
// the workers over a Redis Cluster of 3 masters (a replica each), the input
// in --shards S spread over the masters, against the same workers on one
// Redis, both on loopback TCP, alternating: payloads a second and the CPU
// seconds of Redis per 10,000 payloads, summed over the masters.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/alternation.h"
#include "bench/assess/shaped_documents.h"
#include "tests/opener/run_tool.h"
#include "tests/opener/test_keys.h"
#include "tests/worker/redis_cluster_fixture.h"
#include "tests/worker/redis_fixture.h"
#include "tests/worker/shard_checks.h"
#include "tools/worker/stream_worker.h"

namespace {

using Clock = std::chrono::steady_clock;
using quillmar::median;
using namespace quillmar;
using namespace quillmar::testing;

const StreamNames kStreams = {"{b}:in", "{b}:out", "{b}:dead", "g", ""};

struct Settings {
  std::size_t entries = 20000;
  int rounds = 5;
  int workers = 4;
  int batch = 64;
  int shards = 6;
};

// About 2 KB of JSON shaped like a profile: keys, short words, numbers, hex.
std::string profileText(unsigned seed) {
  static const char* kWords[] = {"brand", "model", "sensor", "battery", "en_US",
                                 "wifi",  "arm64", "kernel", "generic", "$unknown"};
  std::mt19937 random(seed);
  std::string text = "{\"device\":{";
  for (unsigned i = 0; text.size() < 2000; ++i) {
    text += "\"" + std::string(kWords[random() % 10]) + std::to_string(i) + "\":\"" +
            (i % 2 != 0 ? std::string(kWords[random() % 10]) : std::to_string(random())) + "\",";
  }
  text.back() = '}';
  return text + "}";
}

long long written(RedisLink* link) {
  return mustInteger(link, {"XLEN", kStreams.output}) +
         mustInteger(link, {"XLEN", kStreams.deadLetter});
}

// CPU seconds the Redis server has used, from INFO.
double redisCpuSeconds(RedisLink* link) {
  const Reply reply = mustCommand(link, {"INFO", "cpu"});
  const std::string info(replyText(reply.get()));
  double total = 0;
  for (const char* field : {"used_cpu_sys:", "used_cpu_user:"}) {
    const std::size_t at = info.find(field);
    if (at != std::string::npos) total += std::atof(info.c_str() + at + std::strlen(field));
  }
  return total;
}

void fillInput(RedisLink* link, const std::vector<std::string>& payloads, std::size_t entries) {
  // Also the payloads that --assess remembers.
  mustCommand(link, {"FLUSHALL"});
  constexpr std::size_t kChunk = 1000;
  for (std::size_t start = 0; start < entries; start += kChunk) {
    std::vector<Command> commands;
    for (std::size_t i = start; i < std::min(entries, start + kChunk); ++i) {
      commands.push_back({"XADD", kStreams.input, "*", "payload", payloads[i % payloads.size()]});
    }
    std::vector<Reply> replies;
    std::string error;
    if (!link->pipeline(commands, &replies, &error)) throw std::runtime_error(error);
  }
  mustCommand(link, {"XGROUP", "CREATE", kStreams.input, kStreams.group, "0"});
}

struct WorkerRound {
  double seconds = 0;   // from starting the workers until every entry is written
  double redisCpu = 0;  // seconds of CPU the server used meanwhile
  double peakMiB = 0;   // the largest peak resident memory of one worker
};

WorkerRound workerRound(const RedisServer& redis, RedisLink* link, const Settings& settings,
                        const std::vector<std::string>& payloads,
                        const std::vector<std::string>& extraArgs = {}) {
  fillInput(link, payloads, settings.entries);
  const double cpuBefore = redisCpuSeconds(link);
  std::vector<std::unique_ptr<ChildProcess>> workers;
  const auto start = Clock::now();
  for (int w = 0; w < settings.workers; ++w) {
    const std::string name = "w" + std::to_string(w);
    std::vector<std::string> args = {QUILLMAR_BENCH_WORKER_TOOL,
                                     "--dev",
                                     "--base64",
                                     "--redis",
                                     redis.address(),
                                     "--input",
                                     kStreams.input,
                                     "--output",
                                     kStreams.output,
                                     "--dead-letter",
                                     kStreams.deadLetter,
                                     "--group",
                                     kStreams.group,
                                     "--consumer",
                                     name,
                                     "--batch",
                                     std::to_string(settings.batch)};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    workers.push_back(std::make_unique<ChildProcess>(args, redis.dir() + "/" + name + ".err"));
  }
  // A worker that died leaves its entries for the others only after the idle
  // time; one that cannot run at all would leave the round waiting for ever.
  const auto deadline = start + std::chrono::minutes(10);
  while (written(link) < static_cast<long long>(settings.entries)) {
    if (Clock::now() > deadline) {
      throw std::runtime_error("the workers did not write every entry in 10 minutes: " +
                               workers[0]->errors());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  WorkerRound round;
  round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  round.redisCpu = redisCpuSeconds(link) - cpuBefore;
  for (auto& worker : workers) {
    round.peakMiB =
        std::max(round.peakMiB, static_cast<double>(worker->peakResidentBytes()) / (1 << 20));
  }
  for (auto& worker : workers) worker->signal(SIGTERM);
  for (auto& worker : workers) worker->wait();
  if (mustInteger(link, {"XLEN", kStreams.deadLetter}) != 0) {
    throw std::runtime_error("a payload did not open");
  }
  return round;
}

double commandRound(const RedisServer& redis, const Settings& settings, const std::string& lines) {
  const std::string keys = QUILLMAR_BENCH_DEV_KEY_DIR;
  const auto start = Clock::now();
  ChildProcess open({QUILLMAR_BENCH_OPEN_TOOL, "--jsonl", "-j", std::to_string(settings.workers),
                     "--key", keys + "/private.pem", "--iv-file", keys + "/iv.txt", lines},
                    redis.dir() + "/open.err");
  const int status = open.wait();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("quillmar-open failed: " + open.errors());
  }
  return seconds;
}

bool parseSettings(int argc, char** argv, Settings* settings) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    const long value = std::atol(argv[i + 1]);
    if (value < 1) return false;
    if (arg == "--entries") {
      settings->entries = static_cast<std::size_t>(value);
    } else if (arg == "--rounds") {
      settings->rounds = static_cast<int>(value);
    } else if (arg == "--workers") {
      settings->workers = static_cast<int>(value);
    } else if (arg == "--batch") {
      settings->batch = static_cast<int>(value);
    } else if (arg == "--shards") {
      settings->shards = static_cast<int>(value);
    } else {
      return false;
    }
  }
  return argc % 2 == 1;
}

// Workers with --assess against the same workers without, on distinct
// payloads (none of them a replay) of shaped documents.
void assessAgainstPlain(const RedisServer& redis, RedisLink* link, const Settings& settings) {
  std::vector<std::string> payloads;
  for (std::size_t i = 0; i < settings.entries; ++i) {
    payloads.push_back(base64Of(
        sealWithDevKey(quillmar::bench::shapedDocument(3072, true, static_cast<unsigned>(i)))));
  }
  std::printf(
      "%d workers, %zu payloads of 3 KB documents of the document's own shape, with "
      "--assess vs without, %d rounds each, alternating\n",
      settings.workers, settings.entries, settings.rounds);
  std::vector<double> plainRates;
  std::vector<double> assessRates;
  std::vector<double> plainShares;
  std::vector<double> assessShares;
  const auto entries = static_cast<double>(settings.entries);
  for (int round = 0; round < settings.rounds; ++round) {
    const WorkerRound plain = workerRound(redis, link, settings, payloads);
    const WorkerRound assessed = workerRound(redis, link, settings, payloads, {"--assess"});
    plainRates.push_back(entries / plain.seconds);
    assessRates.push_back(entries / assessed.seconds);
    plainShares.push_back(plain.redisCpu / plain.seconds);
    assessShares.push_back(assessed.redisCpu / assessed.seconds);
    std::printf(
        "  round %d: without %7.0f /s (redis-server at %3.0f%% of a core), --assess %7.0f /s "
        "(%3.0f%%)\n",
        round + 1, plainRates.back(), 100 * plainShares.back(), assessRates.back(),
        100 * assessShares.back());
  }
  const double plain = median(plainRates);
  const double assessed = median(assessRates);
  std::printf(
      "medians: without %.0f payloads/s, --assess %.0f payloads/s, ratio %.2f; redis-server at "
      "%.0f%% and %.0f%% of a core\n",
      plain, assessed, assessed / plain, 100 * median(plainShares), 100 * median(assessShares));
}

// Where one side of the cluster comparison runs: the workers' --redis, the
// shards of the input, the links that reach their keys, and the masters
// whose CPU counts.
struct Deployment {
  std::string redis;
  unsigned shards = 1;
  LinkFor linkFor;
  std::vector<RedisLink*> masters;
  std::vector<RedisLink*> replicas;
};

std::vector<StreamNames> shardNames(unsigned shards) {
  std::vector<StreamNames> names;
  for (unsigned k = 0; k < shards; ++k) names.push_back(shardStreams(kStreams, shards, k));
  return names;
}

double cpuOf(const std::vector<RedisLink*>& nodes) {
  double total = 0;
  for (RedisLink* node : nodes) total += redisCpuSeconds(node);
  return total;
}

// The payloads in turn over the shards, so that each holds its share.
void fillShards(const Deployment& at, const std::vector<std::string>& payloads,
                std::size_t entries) {
  for (RedisLink* master : at.masters) mustCommand(master, {"FLUSHALL"});
  const std::vector<StreamNames> shards = shardNames(at.shards);
  for (std::size_t k = 0; k < shards.size(); ++k) {
    RedisLink* link = at.linkFor(shards[k].input);
    std::vector<Command> commands;
    for (std::size_t i = k; i < entries; i += shards.size()) {
      commands.push_back({"XADD", shards[k].input, "*", "payload", payloads[i % payloads.size()]});
    }
    std::vector<Reply> replies;
    std::string error;
    if (!link->pipeline(commands, &replies, &error)) throw std::runtime_error(error);
    mustCommand(link, {"XGROUP", "CREATE", shards[k].input, kStreams.group, "0"});
  }
}

struct DeploymentRound {
  double seconds = 0;
  double masterCpu = 0;   // seconds of CPU of the masters meanwhile
  double replicaCpu = 0;  // and of their replicas
};

DeploymentRound deploymentRound(const Deployment& at, const Settings& settings,
                                const std::vector<std::string>& payloads, const std::string& dir) {
  fillShards(at, payloads, settings.entries);
  const std::vector<StreamNames> shards = shardNames(at.shards);
  const double masterBefore = cpuOf(at.masters);
  const double replicaBefore = cpuOf(at.replicas);
  std::vector<std::unique_ptr<ChildProcess>> workers;
  const auto start = Clock::now();
  for (int w = 0; w < settings.workers; ++w) {
    const std::string name = "w" + std::to_string(w);
    workers.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{QUILLMAR_BENCH_WORKER_TOOL, "--dev", "--base64", "--redis",
                                 at.redis, "--input", kStreams.input, "--output", kStreams.output,
                                 "--dead-letter", kStreams.deadLetter, "--group", kStreams.group,
                                 "--consumer", name, "--batch", std::to_string(settings.batch),
                                 "--shards", std::to_string(at.shards)},
        dir + "/" + name + ".err"));
  }
  const auto deadline = start + std::chrono::minutes(10);
  while (writtenInShards(at.linkFor, shards) < static_cast<long long>(settings.entries)) {
    if (Clock::now() > deadline) {
      throw std::runtime_error("the workers did not write every entry in 10 minutes: " +
                               workers[0]->errors());
    }
    // Each look costs Redis two commands a shard, counted in its CPU: not
    // too often.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  DeploymentRound round;
  round.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  round.masterCpu = cpuOf(at.masters) - masterBefore;
  round.replicaCpu = cpuOf(at.replicas) - replicaBefore;
  for (auto& worker : workers) worker->signal(SIGTERM);
  for (auto& worker : workers) worker->wait();
  return round;
}

// W workers over a cluster of 3 masters against W workers on one Redis.
void clusterAgainstOne(const Settings& settings, const std::vector<std::string>& payloads) {
  // One Redis with a replica, as the cluster's masters have, so that both
  // sides pay for replication.
  const std::vector<int> ports = freeLoopbackPorts(2);
  const int port = ports[0];
  const RedisServer one({"--port", std::to_string(port), "--bind", "127.0.0.1"});
  const RedisServer oneReplica({"--port", std::to_string(ports[1]), "--bind", "127.0.0.1",
                                "--replicaof", "127.0.0.1", std::to_string(port)});
  const auto oneLink = one.connect();
  const auto replicaLink = oneReplica.connect();
  for (int tries = 0; replyText(mustCommand(replicaLink.get(), {"INFO", "replication"}).get())
                          .find("master_link_status:up") == std::string_view::npos;
       ++tries) {
    if (tries > 500) throw std::runtime_error("the replica does not follow its master");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Deployment single{"127.0.0.1:" + std::to_string(port),
                    1,
                    quillmar::testing::oneLink(oneLink.get()),
                    {oneLink.get()},
                    {replicaLink.get()}};

  RedisCluster cluster;
  const auto shards = static_cast<unsigned>(settings.shards);
  spreadShards(&cluster, shardNames(shards));
  MasterLinks masterLinks(cluster);
  std::vector<std::unique_ptr<RedisLink>> nodes;
  Deployment spread{cluster.seedList(), shards, masterLinks.linkFor(), {}, {}};
  for (const std::string& master : cluster.masters()) {
    nodes.push_back(cluster.connect(master));
    spread.masters.push_back(nodes.back().get());
    for (const std::string& replica : cluster.replicasOf(master)) {
      nodes.push_back(cluster.connect(replica));
      spread.replicas.push_back(nodes.back().get());
    }
  }
  std::printf(
      "%d workers over a Redis Cluster of %zu masters (a replica each), %u shards, against "
      "%d workers on one Redis (with a replica), loopback TCP, %zu payloads, %d rounds each, "
      "alternating\n",
      settings.workers, spread.masters.size(), shards, settings.workers, settings.entries,
      settings.rounds);
  std::vector<double> oneRates;
  std::vector<double> clusterRates;
  std::vector<double> oneCpu;
  std::vector<double> clusterCpu;
  std::vector<double> replicaCpu;
  std::vector<double> oneReplicaCpu;
  const double per10k = 10000.0 / static_cast<double>(settings.entries);
  for (int round = 0; round < settings.rounds; ++round) {
    const DeploymentRound a = deploymentRound(single, settings, payloads, one.dir());
    const DeploymentRound b = deploymentRound(spread, settings, payloads, cluster.dir());
    oneRates.push_back(static_cast<double>(settings.entries) / a.seconds);
    clusterRates.push_back(static_cast<double>(settings.entries) / b.seconds);
    oneCpu.push_back(a.masterCpu * per10k);
    clusterCpu.push_back(b.masterCpu * per10k);
    replicaCpu.push_back(b.replicaCpu * per10k);
    oneReplicaCpu.push_back(a.replicaCpu * per10k);
    std::printf(
        "  round %d: one Redis %7.0f /s (%.3f CPU s per 10,000, its replica %.3f), cluster %7.0f "
        "/s (masters %.3f CPU s per 10,000, replicas %.3f)\n",
        round + 1, oneRates.back(), oneCpu.back(), oneReplicaCpu.back(), clusterRates.back(),
        clusterCpu.back(), replicaCpu.back());
  }
  const double rateRatio = median(clusterRates) / median(oneRates);
  const double cpuRatio = median(clusterCpu) / median(oneCpu);
  std::printf(
      "medians: one Redis %.0f payloads/s, %.3f CPU s per 10,000; cluster %.0f payloads/s "
      "(ratio %.2f, goal >= 0.9), masters %.3f CPU s per 10,000 (ratio %.2f, goal <= 1.2), "
      "replicas %.3f\n",
      median(oneRates), median(oneCpu), median(clusterRates), rateRatio, median(clusterCpu),
      cpuRatio, median(replicaCpu));
}

int run(int argc, char** argv) {
  Settings settings;
  if (!parseSettings(argc, argv, &settings)) {
    std::fprintf(stderr,
                 "usage: quillmar-worker-bench [--entries N] [--rounds R] [--workers W] "
                 "[--batch B] [--shards S]\n");
    return 2;
  }
  const RedisServer redis;
  const auto link = redis.connect();
  std::vector<std::string> payloads;
  std::string lines;
  for (unsigned i = 0; i < 256; ++i) payloads.push_back(base64Of(sealWithDevKey(profileText(i))));
  for (std::size_t i = 0; i < settings.entries; ++i) lines += payloads[i % payloads.size()] + "\n";
  const std::string linesPath = redis.dir() + "/payloads.jsonl";
  writeFile(linesPath, lines);

  std::printf(
      "%zu payloads (%zu B of Base64 each, 2 KB documents), %d workers with batches of "
      "%d vs quillmar-open -j %d, %d rounds each, alternating\n",
      settings.entries, payloads[0].size(), settings.workers, settings.batch, settings.workers,
      settings.rounds);
  std::vector<double> workerRates;
  std::vector<double> commandRates;
  std::vector<double> redisShares;
  std::vector<double> peaks;
  const auto entries = static_cast<double>(settings.entries);
  for (int round = 0; round < settings.rounds; ++round) {
    const WorkerRound workers = workerRound(redis, link.get(), settings, payloads);
    workerRates.push_back(entries / workers.seconds);
    redisShares.push_back(workers.redisCpu / workers.seconds);
    peaks.push_back(workers.peakMiB);
    commandRates.push_back(entries / commandRound(redis, settings, linesPath));
    std::printf(
        "  round %d: workers through Redis %7.0f /s (redis-server at %3.0f%% of a core, a worker "
        "at most %.1f MiB), quillmar-open %7.0f /s\n",
        round + 1, workerRates.back(), 100 * redisShares.back(), peaks.back(), commandRates.back());
  }
  ::unlink(linesPath.c_str());
  const double workers = median(workerRates);
  const double command = median(commandRates);
  std::printf(
      "medians: workers through Redis %.0f payloads/s, quillmar-open -j %d %.0f "
      "payloads/s, ratio %.2f; redis-server at %.0f%% of a core; a worker's peak memory %.1f "
      "MiB\n",
      workers, settings.workers, command, workers / command, 100 * median(redisShares),
      median(peaks));
  assessAgainstPlain(redis, link.get(), settings);
  clusterAgainstOne(settings, payloads);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillmar-worker-bench: %s\n", e.what());
    return 1;
  }
}
