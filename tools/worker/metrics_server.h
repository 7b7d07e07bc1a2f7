// The worker's counts over HTTP, served from the worker's own loop between
// batches (no threads): GET /metrics gives them in the Prometheus text
// format, GET /healthz answers 200 while the loop runs.
//
//   auto server = quillmar::MetricsServer::listen("127.0.0.1:9464");
//   if (!server) die(server.error());
//   (*server)->serve(50, [&] { return quillmar::metricsText(counts); });
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/result.h"
#include "tools/worker/stream_worker.h"

namespace quillmar {

// The counts as Prometheus text exposition.
std::string metricsText(const WorkerCounts& counts);

class MetricsServer {
 public:
  // "HOST:PORT" with a numeric IPv4 or bracketed IPv6 host, or "unix:PATH".
  static Result<> checkAddress(const std::string& address);
  // A Unix socket left by an earlier run is replaced, and removed again when
  // the server ends.
  static Result<std::unique_ptr<MetricsServer>> listen(const std::string& address);
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  // Serves the clients for up to waitMs (0: only what is ready); returns
  // early after a request or a signal.
  void serve(int waitMs, const std::function<std::string()>& metrics);

 private:
  struct Client {
    int fd = -1;
    std::string request;
    std::string response;
    std::size_t sent = 0;
    std::chrono::steady_clock::time_point deadline;
  };

  MetricsServer(int fd, std::string socketPath) : fd_(fd), socketPath_(std::move(socketPath)) {}
  void acceptClients();
  // False when the client is done with.
  bool readRequest(Client* client, const std::function<std::string()>& metrics);
  static bool writeResponse(Client* client);

  int fd_;
  std::string socketPath_;
  std::vector<Client> clients_;
};

}  // namespace quillmar
