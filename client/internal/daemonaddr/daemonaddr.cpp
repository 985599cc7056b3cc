#include "client/internal/daemonaddr/daemonaddr.h"

#include <charconv>
#include <climits>
#include <cstdlib>

#include "base/log/log.h"
#include "base/quote/quote.h"

namespace tb::daemonaddr {
namespace {

// Two leading backslashes mark a complete path, which is kept; otherwise "svc" becomes
// \\.\pipe\svc.
std::string PipePath(std::string_view name) {
  if (name.starts_with("\\\\")) return std::string(name);
  return "\\\\.\\pipe\\" + std::string(name);
}

// A decimal integer: an optional sign, then digits only, within 64 bits.
Result<std::int64_t> ParseInt(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  auto syntax = [&] { return Fail(fmt::format("parsing {}: invalid syntax", Quote(s))); };
  if (digits.empty()) return syntax();
  for (char c : digits) {
    if (c < '0' || c > '9') return syntax();
  }
  // Parse with the sign so that the most negative value is in range.
  std::string signed_digits(negative ? "-" : "");
  // std::from_chars takes a minus but no plus, so a plus is left out: "+7" is parsed as "7". "+-5"
  // has already failed the digit check.
  signed_digits.append(digits);
  std::int64_t v = 0;
  auto [end, ec] =
      std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), v);
  if (ec == std::errc::result_out_of_range) {
    return Fail(fmt::format("parsing {}: value out of range", Quote(s)));
  }
  if (ec != std::errc() || end != signed_digits.data() + signed_digits.size()) return syntax();
  return v;
}

}  // namespace

grpc::ChannelArguments DialOptions::Arguments() const {
  grpc::ChannelArguments args;
  // The minimum is taken in 64 bits, before the cast narrows it.
  args.SetMaxReceiveMessageSize(
      static_cast<int>(std::min<std::int64_t>(max_recv_msg_size, INT_MAX)));
  return args;
}

Dial DialTarget(std::string_view address) {
  Dial dial;
  dial.options.credentials = grpc::InsecureChannelCredentials();
  dial.options.max_recv_msg_size = MaxRecvMsgSize();
  // The prefix match is case-sensitive, and the size checks guard the substr(8) and
  // remove_prefix(6) cuts.
  if (address.size() >= 8 && address.starts_with("npipe://")) {
    dial.options.pipe_paths = PipePaths(address.substr(8));
    dial.target = std::string(kPipeTarget);
    return dial;
  }
  if (address.size() >= 6 && address.starts_with("tcp://")) address.remove_prefix(6);
  dial.target = std::string(address);
  return dial;
}

std::int64_t MaxRecvMsgSize() {
  const char* raw = std::getenv(std::string(kMaxMsgSizeVariable).c_str());
  if (raw == nullptr || *raw == '\0') return kDefaultMaxRecvMsgSize;
  std::string_view value(raw);
  auto n = ParseInt(value);
  if (!n) {
    log::Warn("invalid {} value {}, using default: {}", kMaxMsgSizeVariable, Quote(value),
              n.error());
    return kDefaultMaxRecvMsgSize;
  }
  if (*n <= 0) {
    log::Warn("invalid {} value {}, must be positive, using default", kMaxMsgSizeVariable, *n);
    return kDefaultMaxRecvMsgSize;
  }
  return *n;
}

std::vector<std::string> PipePaths(std::string_view name) {
  if (name.starts_with("\\\\")) return {std::string(name)};
  // Order matters to whoever tries the paths in turn: the ProtectedPrefix one is first.
  return {PipePath("ProtectedPrefix\\Administrators\\" + std::string(name)), PipePath(name)};
}

Error DialPipePaths(const std::vector<std::string>& /*paths*/) {
  return Error("named pipes are only supported on Windows");
}

}  // namespace tb::daemonaddr
