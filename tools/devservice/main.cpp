// The development service as a program, for running the desktop program
// against it: listens on --socket PATH (and with --tcp on a loopback port),
// starts as a freshly installed service does (one profile, "default", without
// a server; --server URL gives it one and --signed-in signs it in), prints
// every finished call as one JSON line on standard output and takes commands
// on standard input, one a line:
//   status WORD               the model's status word (Idle, Connected, NeedsLogin, ...)
//   signin EMAIL              completes the waiting browser sign-in
//   update VERSION            the version a check for updates reports
//   extend SECONDS            completes a session extension, ending in SECONDS
//   expiry SECONDS|none       the current session's end
//   server URL|none           the active profile's management server
//   event KEY=VALUE...        pushes a system event to the event stream
//   end METHOD [CODE]         ends a stream's subscribers, normally or with a code
//   fail METHOD CODE TEXT...  every call of METHOD fails with CODE and TEXT
//   clear METHOD              drops the scripts of METHOD
//   stop | start | quit
#include <fmt/chrono.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tools/devservice/calllines.h"
#include "tools/devservice/devservice.h"

namespace {

using tb::devservice::Call;
using tb::devservice::Clock;
using tb::devservice::RequestJson;

std::string Rfc3339(Clock::time_point t) {
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}Z", std::chrono::floor<std::chrono::seconds>(t));
}

std::mutex out_mu;

void Print(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::cout << line << std::endl;
}

int Usage() {
  std::cerr << "usage: devservice --socket PATH [--tcp] [--server URL] [--signed-in]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  tb::devservice::Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--socket" && i + 1 < argc) {
      options.socket_path = argv[++i];
    } else if (arg == "--tcp") {
      options.tcp = true;
    } else if (arg == "--server" && i + 1 < argc) {
      options.server = argv[++i];
    } else if (arg == "--signed-in") {
      options.signed_in = true;
    } else {
      return Usage();
    }
  }
  if (options.socket_path.empty()) return Usage();

  tb::devservice::Service service(options);
  service.OnCall([](const Call& call) {
    nlohmann::json line = {
        {"method", call.method},
        {"request", nlohmann::json::parse(RequestJson(call), nullptr, false)},
        {"userAgent", call.user_agent},
        {"deadline", call.deadline ? nlohmann::json(Rfc3339(*call.deadline)) : nullptr},
        {"cancelled", call.cancelled},
        {"startedAt", Rfc3339(call.started)},
        {"endedAt", Rfc3339(call.ended)},
    };
    Print(line.dump());
  });
  if (auto started = service.Start(); !started) {
    std::cerr << started.error().Text() << "\n";
    return 1;
  }
  Print(nlohmann::json{{"listening", service.Address()}, {"tcp", service.TcpAddress()}}.dump());

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command.empty()) continue;
    if (command == "status") {
      std::string word;
      in >> word;
      service.SetStatus(word);
    } else if (command == "signin") {
      std::string email;
      in >> email;
      service.CompleteSignIn(email);
    } else if (command == "update") {
      std::string version;
      in >> version;
      service.SetUpdate(version);
    } else if (command == "extend") {
      long seconds = 0;
      in >> seconds;
      service.CompleteExtension(Clock::now() + std::chrono::seconds(seconds));
    } else if (command == "expiry") {
      std::string value;
      in >> value;
      if (value == "none") {
        service.SetSessionExpiry(std::nullopt);
      } else {
        service.SetSessionExpiry(Clock::now() + std::chrono::seconds(std::atol(value.c_str())));
      }
    } else if (command == "server") {
      std::string url;
      in >> url;
      auto profiles = service.Profiles();
      const auto active = service.ActiveProfileID();
      for (auto& p : profiles) {
        if (p.id == active) p.management_url = url == "none" ? "" : url;
      }
      service.SetProfiles(std::move(profiles), active);
    } else if (command == "event") {
      daemonpb::SystemEvent event;
      std::string pair;
      while (in >> pair) {
        auto eq = pair.find('=');
        (*event.mutable_metadata())[pair.substr(0, eq)] =
            eq == std::string::npos ? "" : pair.substr(eq + 1);
      }
      service.Push("SubscribeEvents", event);
    } else if (command == "end") {
      std::string method;
      int code = 0;
      in >> method >> code;
      service.End(method, grpc::Status(static_cast<grpc::StatusCode>(code), "ended"));
    } else if (command == "fail") {
      std::string method;
      int code = 0;
      in >> method >> code;
      std::string text;
      std::getline(in >> std::ws, text);
      service.Always(method,
                     tb::devservice::Reply::Error(static_cast<grpc::StatusCode>(code), text));
    } else if (command == "clear") {
      std::string method;
      in >> method;
      service.Clear(method);
    } else if (command == "stop") {
      service.Stop();
    } else if (command == "start") {
      if (auto started = service.Start(); !started) std::cerr << started.error().Text() << "\n";
    } else if (command == "quit") {
      break;
    } else {
      std::cerr << "unknown command: " << command << "\n";
    }
  }
  service.Stop();
  return 0;
}
