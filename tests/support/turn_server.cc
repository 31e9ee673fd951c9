/*
 * Runs a turnserver child process, so that a test has a relay of its own. The constructor makes a
 * temporary folder and picks a port once; start() then forks the server and polls until a TCP
 * connection succeeds. The field _pid carries the process state, positive while a child is owned
 * and -1 after it was reaped, and start() and stop() return at once when it leaves them nothing to
 * do. The folder holds the log and the pid file across restarts.
 */
#include "tests/support/turn_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace plimo::testing {
namespace {

// A port free for both UDP and TCP on 127.0.0.1 at this moment, taken below the kernel's ephemeral
// range (which starts at 32768): tests stop and start the server on the same port, and meanwhile an
// outgoing connection of another test could be given a port from that range.
int freePort() {
  std::random_device seed;
  std::mt19937 pick(seed());
  std::uniform_int_distribution<int> ports(20000, 32000);
  for (int attempt = 0; attempt < 50; ++attempt) {
    int udp = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(ports(pick)));
    socklen_t length = sizeof address;
    if (bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(udp, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      close(udp);
      continue;
    }
    // The UDP socket stays open during this bind, so one port number is tested for both protocols
    // before either is let go.
    int tcp = socket(AF_INET, SOCK_STREAM, 0);
    const bool tcpFree = bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(tcp);
    close(udp);
    if (tcpFree) return ntohs(address.sin_port);
  }
  throw std::runtime_error("turn: no free port");
}

// Probes with TCP although url() names UDP: connecting a UDP socket only sets its peer and would
// succeed with no server there.
bool accepts(int port) {
  int tcp = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(tcp);
  return ok;
}

}  // namespace

TurnServer::TurnServer() {
  char pattern[] = "/tmp/plimo-turn-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("turn: no temporary folder");
  _folder = pattern;
  _port = freePort();
  start();
}

TurnServer::~TurnServer() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(_folder, ec);
}

void TurnServer::start() {
  if (_pid > 0) return;
  const std::string listen = "--listening-port=" + std::to_string(_port);
  const std::string userArg = "--user=" + _user + ":" + _password;
  const std::string pidFile = "--pidfile=" + _folder + "/turnserver.pid";
  const std::string log = _folder + "/turnserver.log";
  const pid_t parent = getpid();
  _pid = fork();
  if (_pid == 0) {
    // The server goes with the test process, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died between fork() and prctl(), no death signal would come any more; a
    // changed parent id reveals that case.
    if (getppid() != parent) _exit(1);
    // Append mode keeps the output of earlier runs when a test stops and restarts the server.
    FILE* out = freopen(log.c_str(), "a", stdout);
    FILE* err = freopen(log.c_str(), "a", stderr);
    (void)out;
    (void)err;
    execlp("turnserver", "turnserver", "-n", "--listening-ip=127.0.0.1", "--relay-ip=127.0.0.1", listen.c_str(),
           "--lt-cred-mech", userArg.c_str(), "--realm=plimo.test", "--fingerprint", "--no-tls", "--no-dtls",
           "--no-cli", "--allow-loopback-peers", "--no-multicast-peers", "--log-file=stdout", "--simple-log",
           pidFile.c_str(), static_cast<char*>(nullptr));
    // Reached only when execlp fails. Unlike exit(), _exit runs none of the exit handlers copied
    // from the test process.
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!accepts(_port)) {
    int status = 0;
    // With WNOHANG the call returns 0 while the child runs. Once it returns the id, the child is
    // reaped and the number may be reused, so _pid is cleared before throwing.
    if (waitpid(_pid, &status, WNOHANG) == _pid) {
      _pid = -1;
      throw std::runtime_error("turn: turnserver exited: " + this->log());
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("turn: turnserver did not start: " + this->log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void TurnServer::stop() {
  if (_pid <= 0) return;
  kill(_pid, SIGKILL);
  // Reaps the killed child, so no zombie remains and the old process is gone before a restart
  // binds the port.
  waitpid(_pid, nullptr, 0);
  _pid = -1;
}

std::string TurnServer::url() const { return "turn:127.0.0.1:" + std::to_string(_port) + "?transport=udp"; }

nlohmann::ordered_json TurnServer::iceServer() const {
  return {{"urls", nlohmann::ordered_json::array({url()})}, {"username", _user}, {"credential", _password}};
}

std::string TurnServer::log() const {
  std::ifstream in(_folder + "/turnserver.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace plimo::testing
