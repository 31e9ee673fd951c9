#pragma once

#include <string>

namespace plimo::dev {

struct ServiceConfig;
struct Settings;
class Model;
class TicketIssuer;
class Auth;
class SocketHub;
class RequestLog;
class RuleBook;
class HoldQueue;

// Everything an endpoint family may use, owned by DevServer. Route files take this by reference
// when they register their rows.
struct Services {
  const ServiceConfig& config;
  Settings& settings;
  Model& model;
  TicketIssuer& tickets;
  Auth& auth;
  SocketHub& sockets;
  RequestLog& log;
  RuleBook& rules;
  HoldQueue& holds;
  // "http://127.0.0.1:<port>" once listening.
  std::string origin;
  std::string demoToken;
};

}  // namespace plimo::dev
