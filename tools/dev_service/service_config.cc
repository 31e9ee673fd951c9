/*
 * Turns the command-line words into a ServiceConfig, reading them once from left to right over the
 * defaults of the struct. The first bad word ends the reading with no config and a message in the
 * error text. When a flag with a value is repeated, the last value stands.
 */
#include "tools/dev_service/service_config.h"

#include <cstdlib>

namespace plimo::dev {

std::optional<ServiceConfig> parseArguments(const std::vector<std::string>& args, std::string& error) {
  ServiceConfig config;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return false;
      }
      // Steps the loop index past the value, so it is not read as a flag. The word is taken as it
      // is, even when it starts with dashes.
      out = args[++i];
      return true;
    };
    std::string text;
    if (arg == "--port") {
      if (!value(text)) return std::nullopt;
      char* end = nullptr;
      unsigned long port = std::strtoul(text.c_str(), &end, 10);
      // strtoul stops at the first character it cannot use, so "80a" is caught by what is left at
      // the end pointer. Port 0 is accepted.
      if (text.empty() || *end != '\0' || port > 65535) {
        error = "--port needs a number from 0 to 65535";
        return std::nullopt;
      }
      config.port = static_cast<unsigned>(port);
    } else if (arg == "--origin-name") {
      if (!value(config.originName)) return std::nullopt;
    } else if (arg == "--demo") {
      config.demo = true;
    } else if (arg == "--demo-pins") {
      config.demo = true;
      config.demoPins = true;
    } else if (arg == "--demo-token") {
      if (!value(config.demoToken)) return std::nullopt;
      config.demo = true;
    } else if (arg == "--ticket-secret") {
      if (!value(config.ticketSecret)) return std::nullopt;
      if (config.ticketSecret.empty()) {
        error = "--ticket-secret must not be empty";
        return std::nullopt;
      }
    } else if (arg == "--epoch") {
      if (!value(config.epoch)) return std::nullopt;
    } else if (arg == "--exit-with-stdin") {
      config.exitWithStdin = true;
    } else if (arg == "--verbose") {
      config.verbose = true;
    } else {
      error = "unknown argument " + arg;
      return std::nullopt;
    }
  }
  return config;
}

}  // namespace plimo::dev
