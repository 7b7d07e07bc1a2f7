#include "tools/worker/metrics_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/cli/command_line.h"

namespace quillmar {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxClients = 16;
constexpr std::size_t kMaxRequestBytes = 8192;
constexpr auto kClientTime = std::chrono::seconds(5);

// A parsed listening address: one of the two socket kinds.
struct ListenAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  std::string socketPath;  // for a Unix socket
};

bool parsePort(const std::string& text, in_port_t* port) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < 1 || value > 65535) return false;
  *port = htons(static_cast<in_port_t>(value));
  return true;
}

bool parseAddress(const std::string& address, ListenAddress* out) {
  if (address.rfind("unix:", 0) == 0) {
    out->socketPath = address.substr(5);
    sockaddr_un un{};
    if (out->socketPath.empty() || out->socketPath.size() >= sizeof un.sun_path) return false;
    un.sun_family = AF_UNIX;
    std::memcpy(un.sun_path, out->socketPath.c_str(), out->socketPath.size() + 1);
    std::memcpy(&out->storage, &un, sizeof un);
    out->length = sizeof un;
    return true;
  }
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = address.substr(0, colon);
  in_port_t port = 0;
  if (!parsePort(address.substr(colon + 1), &port)) return false;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = port;
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &in6.sin6_addr) != 1) {
      return false;
    }
    std::memcpy(&out->storage, &in6, sizeof in6);
    out->length = sizeof in6;
    return true;
  }
  sockaddr_in in4{};
  in4.sin_family = AF_INET;
  in4.sin_port = port;
  if (inet_pton(AF_INET, host.c_str(), &in4.sin_addr) != 1) return false;
  std::memcpy(&out->storage, &in4, sizeof in4);
  out->length = sizeof in4;
  return true;
}

std::string escapeLabel(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c == '\n' ? 'n' : c;
  }
  return out;
}

void counter(std::string* text, const char* name, const char* help, unsigned long long value) {
  *text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " counter\n" + name +
           " " + std::to_string(value) + "\n";
}

std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", value);
  return buffer;
}

std::string httpResponse(const char* status, const char* type, const std::string& body) {
  return std::string("HTTP/1.0 ") + status + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         body;
}

// The answer to one request's first line.
std::string answer(const std::string& request, const std::function<std::string()>& metrics) {
  const std::size_t lineEnd = request.find_first_of("\r\n");
  const std::string line = request.substr(0, lineEnd);
  const std::size_t space = line.find(' ');
  const std::string method = line.substr(0, space);
  std::string path = space == std::string::npos
                         ? ""
                         : line.substr(space + 1, line.find(' ', space + 1) - space - 1);
  const std::size_t query = path.find('?');
  if (query != std::string::npos) path.resize(query);
  constexpr const char* kPlain = "text/plain; charset=utf-8";
  if (method != "GET") return httpResponse("405 Method Not Allowed", kPlain, "GET only\n");
  if (path == "/metrics") {
    return httpResponse("200 OK", "text/plain; version=0.0.4; charset=utf-8", metrics());
  }
  if (path == "/healthz") return httpResponse("200 OK", kPlain, "ok\n");
  return httpResponse("404 Not Found", kPlain, "/metrics or /healthz\n");
}

}  // namespace

std::string metricsText(const WorkerCounts& counts) {
  std::string text =
      "# HELP quillmar_worker_build_info The worker's version.\n"
      "# TYPE quillmar_worker_build_info gauge\n"
      "quillmar_worker_build_info{version=\"" +
      escapeLabel(quillmarVersion()) + "\"} 1\n";
  text +=
      "# HELP quillmar_worker_redis_connected 1 while connected to Redis, 0 while reconnecting.\n"
      "# TYPE quillmar_worker_redis_connected gauge\n"
      "quillmar_worker_redis_connected " +
      std::string(counts.redisConnected ? "1" : "0") + "\n";
  counter(&text, "quillmar_worker_payloads_total", "Entries handed to this worker to open.",
          counts.payloads);
  counter(&text, "quillmar_worker_documents_total", "Documents written to the output stream.",
          counts.opened);
  text +=
      "# HELP quillmar_worker_key_documents_total Documents written, by the key pair that "
      "opened them.\n# TYPE quillmar_worker_key_documents_total counter\n";
  for (const auto& [fingerprint, count] : counts.documentsByKey) {
    text += "quillmar_worker_key_documents_total{fingerprint=\"" + escapeLabel(fingerprint) +
            "\",key=\"" + escapeLabel(count.name) + "\"} " + std::to_string(count.documents) + "\n";
  }
  text +=
      "# HELP quillmar_worker_dead_letters_total Records written to the dead-letter stream, by "
      "kind.\n# TYPE quillmar_worker_dead_letters_total counter\n";
  for (const auto& [kind, count] : counts.deadLetters) {
    text += "quillmar_worker_dead_letters_total{kind=\"" + escapeLabel(kind) + "\"} " +
            std::to_string(count) + "\n";
  }
  text +=
      "# HELP quillmar_worker_failures_total Payloads that did not open, by failure.\n"
      "# TYPE quillmar_worker_failures_total counter\n";
  for (int i = 1; i < kOpenFailureCount; ++i) {
    const char* id = failureId(static_cast<OpenFailure>(i));
    const auto found = counts.failures.find(id);
    text += std::string("quillmar_worker_failures_total{kind=\"") + id + "\"} " +
            std::to_string(found == counts.failures.end() ? 0 : found->second) + "\n";
  }
  counter(&text, "quillmar_worker_claimed_total", "Entries taken over from idle consumers.",
          counts.claimed);
  counter(&text, "quillmar_worker_consumers_removed_total",
          "Idle consumers with nothing pending removed from the group.", counts.consumersRemoved);
  counter(&text, "quillmar_worker_commits_refused_total",
          "Commits refused because entries were taken over since their read.", counts.retried);
  counter(&text, "quillmar_worker_left_pending_total",
          "Entries left pending for a retry after an internal failure.", counts.kept);
  counter(&text, "quillmar_worker_batches_total", "Reads that handed over entries.",
          counts.batches);
  text +=
      "# HELP quillmar_worker_batch_seconds Time from a read to its last commit.\n"
      "# TYPE quillmar_worker_batch_seconds histogram\n";
  unsigned long long cumulative = 0;
  for (std::size_t i = 0; i <= kBatchSecondsBuckets; ++i) {
    cumulative += counts.batchSeconds[i];
    const std::string bound = i < kBatchSecondsBuckets ? number(kBatchSecondsBounds[i]) : "+Inf";
    text += "quillmar_worker_batch_seconds_bucket{le=\"" + bound + "\"} " +
            std::to_string(cumulative) + "\n";
  }
  text += "quillmar_worker_batch_seconds_sum " + number(counts.batchSecondsSum) + "\n";
  text += "quillmar_worker_batch_seconds_count " + std::to_string(cumulative) + "\n";
  return text;
}

Result<> MetricsServer::checkAddress(const std::string& address) {
  ListenAddress parsed;
  if (parseAddress(address, &parsed)) return {};
  return fail("not a metrics address (HOST:PORT with a numeric host, or unix:PATH): " + address);
}

Result<std::unique_ptr<MetricsServer>> MetricsServer::listen(const std::string& address) {
  ListenAddress parsed;
  if (!parseAddress(address, &parsed)) return fail(checkAddress(address).error());
  const int fd = ::socket(parsed.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("cannot listen on " + address + ": " + std::strerror(errno));
  std::unique_ptr<MetricsServer> server(new MetricsServer(fd, parsed.socketPath));
  const int on = 1;
  struct stat old {};
  if (!parsed.socketPath.empty()) {
    if (::lstat(parsed.socketPath.c_str(), &old) == 0 && S_ISSOCK(old.st_mode)) {
      ::unlink(parsed.socketPath.c_str());
    }
  } else {
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets interface
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&parsed.storage), parsed.length) != 0 ||
      ::listen(fd, static_cast<int>(kMaxClients)) != 0) {
    const int listenErrno = errno;
    server->socketPath_.clear();  // not ours to remove
    return fail("cannot listen on " + address + ": " + std::strerror(listenErrno));
  }
  return server;
}

MetricsServer::~MetricsServer() {
  for (const Client& client : clients_) ::close(client.fd);
  ::close(fd_);
  if (!socketPath_.empty()) ::unlink(socketPath_.c_str());
}

void MetricsServer::acceptClients() {
  while (clients_.size() < kMaxClients) {
    const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    Client client;
    client.fd = fd;
    client.deadline = Clock::now() + kClientTime;
    clients_.push_back(std::move(client));
  }
}

bool MetricsServer::readRequest(Client* client, const std::function<std::string()>& metrics) {
  char buffer[2048];
  const ssize_t n = ::read(client->fd, buffer, sizeof buffer);
  if (n < 0) return errno == EAGAIN || errno == EINTR;
  if (n == 0) return false;
  client->request.append(buffer, static_cast<std::size_t>(n));
  const bool complete = client->request.find("\r\n\r\n") != std::string::npos ||
                        client->request.find("\n\n") != std::string::npos;
  if (!complete && client->request.size() < kMaxRequestBytes) return true;
  client->response =
      complete ? answer(client->request, metrics)
               : httpResponse("431 Request Header Fields Too Large", "text/plain", "too long\n");
  return writeResponse(client);
}

bool MetricsServer::writeResponse(Client* client) {
  while (client->sent < client->response.size()) {
    const ssize_t n = ::send(client->fd, client->response.data() + client->sent,
                             client->response.size() - client->sent, MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    client->sent += static_cast<std::size_t>(n);
  }
  return false;
}

void MetricsServer::serve(int waitMs, const std::function<std::string()>& metrics) {
  std::vector<pollfd> fds;
  fds.push_back({fd_, static_cast<short>(clients_.size() < kMaxClients ? POLLIN : 0), 0});
  int timeout = waitMs;
  const auto now = Clock::now();
  for (const Client& client : clients_) {
    fds.push_back({client.fd, static_cast<short>(client.response.empty() ? POLLIN : POLLOUT), 0});
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(client.deadline - now).count();
    timeout = static_cast<int>(std::clamp<long long>(left, 0, timeout));
  }
  if (::poll(fds.data(), fds.size(), timeout) < 0) return;  // a signal
  std::vector<Client> kept;
  const auto after = Clock::now();
  for (std::size_t i = 0; i < clients_.size(); ++i) {
    Client& client = clients_[i];
    bool open = after < client.deadline;
    if (open && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
        client.response.empty()) {
      open = readRequest(&client, metrics);
    } else if (open && (fds[i + 1].revents & POLLOUT) != 0) {
      open = writeResponse(&client);
    }
    if (open) {
      kept.push_back(std::move(client));
    } else {
      ::close(client.fd);
    }
  }
  clients_.swap(kept);
  if ((fds[0].revents & POLLIN) != 0) acceptClients();
}

}  // namespace quillmar
