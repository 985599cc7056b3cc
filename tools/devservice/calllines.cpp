/*
 * Turns the request of a recorded call back into a message and prints it as JSON with its secret
 * fields blanked. RequestJson looks up the type by the name stored in the call, parses the stored
 * bytes, lets Redact walk the message and then serialises it. Redacting has to come before the
 * JSON is made, as nothing filters the text afterwards. The list of names is the one source for
 * both Redact and SecretFields.
 */
#include "tools/devservice/calllines.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace tb::devservice {
namespace {

// Full protobuf names, package.Message.field, compared letter by letter, so a renamed field drops
// out of the list unnoticed by this code. Entries must be singular string fields, because Redact
// writes them with SetString.
constexpr std::string_view kSecretFields[] = {
    "daemon.LoginRequest.setupKey",
    "daemon.LoginRequest.preSharedKey",
    "daemon.LoginRequest.optionalPreSharedKey",
    "daemon.LoginRequest.hint",
    "daemon.UpstreamToken.subjectToken",
    "daemon.LoginResponse.userCode",
    "daemon.LoginResponse.verificationURIComplete",  // the page's address holds the code
    "daemon.LoginResponse.email",
    "daemon.WaitSSOLoginRequest.userCode",
    "daemon.WaitSSOLoginResponse.email",
    "daemon.GetConfigResponse.preSharedKey",
    "daemon.SetConfigRequest.optionalPreSharedKey",
    "daemon.RequestJWTAuthRequest.hint",
    "daemon.RequestJWTAuthResponse.verificationURIComplete",
    "daemon.RequestJWTAuthResponse.userCode",
    "daemon.RequestJWTAuthResponse.deviceCode",
    "daemon.RequestJWTAuthResponse.cachedToken",
    "daemon.WaitJWTTokenRequest.deviceCode",
    "daemon.WaitJWTTokenRequest.userCode",
    "daemon.WaitJWTTokenResponse.token",
    "daemon.RequestExtendAuthSessionRequest.hint",
    "daemon.RequestExtendAuthSessionResponse.verificationURIComplete",
    "daemon.RequestExtendAuthSessionResponse.userCode",
    "daemon.RequestExtendAuthSessionResponse.deviceCode",
    "daemon.WaitExtendAuthSessionRequest.deviceCode",
    "daemon.WaitExtendAuthSessionRequest.userCode",
    "daemon.ExposeServiceRequest.pin",
    "daemon.ExposeServiceRequest.password",
    "daemon.DebugBundleResponse.uploadedKey",
};

bool Secret(const google::protobuf::FieldDescriptor* field) {
  return std::find(std::begin(kSecretFields), std::end(kSecretFields), field->full_name()) !=
         std::end(kSecretFields);
}

// Changes the message in place, nested messages included.
void Redact(google::protobuf::Message& message) {
  const auto* reflection = message.GetReflection();
  std::vector<const google::protobuf::FieldDescriptor*> fields;
  // ListFields gives just the fields that are set. An unset secret therefore gets no "[redacted]",
  // and MutableMessage below does not create submessages the caller left out.
  reflection->ListFields(message, &fields);
  for (const auto* field : fields) {
    if (field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE) {
      if (field->is_repeated()) {
        for (int i = 0; i < reflection->FieldSize(message, field); ++i) {
          Redact(*reflection->MutableRepeatedMessage(&message, field, i));
        }
      } else {
        Redact(*reflection->MutableMessage(&message, field));
      }
    } else if (Secret(field)) {
      reflection->SetString(&message, field, "[redacted]");
    }
  }
}

}  // namespace

std::span<const std::string_view> SecretFields() { return kSecretFields; }

std::string RequestJson(const Call& call) {
  // The generated pool knows the message types linked into this program; another name gives null.
  const auto* type =
      google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(call.request_type);
  if (type == nullptr) return "{}";
  std::unique_ptr<google::protobuf::Message> message(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
  if (!message->ParseFromString(call.request)) return "{}";
  // The message is a private copy parsed from the bytes, so the recorded call keeps its real
  // values.
  Redact(*message);
  std::string out;
  if (!google::protobuf::util::MessageToJsonString(*message, &out).ok()) return "{}";
  return out;
}

}  // namespace tb::devservice
