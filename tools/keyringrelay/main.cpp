// The demo's keyring relay: owns NAME on the session bus and passes every
// method call made to it on to the Secret Service of another bus (ADDRESS,
// a throwaway keyring's own bus), with its answer back, and that service's
// signals the other way. A program on the desktop's session bus told NAME
// through libsecret's SECRET_SERVICE_BUS_NAME keeps its secrets in that
// keyring, while its tray item and notifications stay on the desktop. Says
// "ready" on standard output once NAME is its own; ends when either bus goes
// or at SIGTERM or SIGINT.
//
//   tarnbrook-keyringrelay --name NAME --to ADDRESS
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kSecrets = "org.freedesktop.secrets";

struct Relay {
  GDBusConnection* desktop = nullptr;  // the session bus, where callers are
  GDBusConnection* keyring = nullptr;  // the keyring's bus
  GMainLoop* loop = nullptr;
};

// The keyring's answer to `call`, as an answer on the desktop's bus.
GDBusMessage* AnswerTo(GDBusMessage* call, GDBusMessage* answer, const GError* failed) {
  if (answer == nullptr) {
    return g_dbus_message_new_method_error_literal(call, "org.freedesktop.DBus.Error.Failed",
                                                   failed->message);
  }
  if (g_dbus_message_get_message_type(answer) == G_DBUS_MESSAGE_TYPE_ERROR) {
    GError* error = nullptr;
    g_dbus_message_to_gerror(answer, &error);
    GDBusMessage* out = g_dbus_message_new_method_error_literal(
        call, g_dbus_message_get_error_name(answer), error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    return out;
  }
  GDBusMessage* out = g_dbus_message_new_method_reply(call);
  if (GVariant* body = g_dbus_message_get_body(answer)) g_dbus_message_set_body(out, body);
  return out;
}

struct Pending {
  Relay* relay;
  GDBusMessage* call;
};

// Sends the answer to the caller and ends the call's relay.
void Finish(Pending* pending, GDBusMessage* answer, const GError* failed) {
  GDBusMessage* out = AnswerTo(pending->call, answer, failed);
  g_dbus_connection_send_message(pending->relay->desktop, out, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                 nullptr, nullptr);
  g_object_unref(out);
  g_object_unref(pending->call);
  delete pending;
}

void Answered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusMessage* answer =
      g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, &error);
  Finish(static_cast<Pending*>(data), answer, error);
  if (answer != nullptr) g_object_unref(answer);
  if (error != nullptr) g_error_free(error);
}

// On the loop's thread: the call goes to the keyring as it came.
gboolean Forward(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GError* error = nullptr;
  GDBusMessage* out = g_dbus_message_copy(pending->call, &error);
  if (out == nullptr) {
    Finish(pending, nullptr, error);
    g_error_free(error);
    return G_SOURCE_REMOVE;
  }
  g_dbus_message_set_destination(out, kSecrets);
  g_dbus_message_set_sender(out, nullptr);
  if (g_dbus_message_get_flags(pending->call) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED) {
    g_dbus_connection_send_message(pending->relay->keyring, out, G_DBUS_SEND_MESSAGE_FLAGS_NONE,
                                   nullptr, nullptr);
    g_object_unref(pending->call);
    delete pending;
  } else {
    // A keyring's prompt may wait for the user for long.
    g_dbus_connection_send_message_with_reply(pending->relay->keyring, out,
                                              G_DBUS_SEND_MESSAGE_FLAGS_NONE, G_MAXINT, nullptr,
                                              nullptr, Answered, pending);
  }
  g_object_unref(out);
  return G_SOURCE_REMOVE;
}

// On GDBus's own thread: every call made to the relay is taken from GDBus,
// which would answer it itself, and handed to the loop.
GDBusMessage* Incoming(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    return message;
  }
  auto* pending = new Pending{static_cast<Relay*>(data), message};
  g_main_context_invoke(nullptr, Forward, pending);
  return nullptr;
}

void Signalled(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
               const gchar* signal, GVariant* parameters, gpointer data) {
  auto* relay = static_cast<Relay*>(data);
  g_dbus_connection_emit_signal(relay->desktop, nullptr, path, interface, signal, parameters,
                                nullptr);
}

bool OwnName(GDBusConnection* bus, const std::string& name) {
  constexpr guint32 kDoNotQueue = 4, kPrimaryOwner = 1;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", name.c_str(), kDoNotQueue), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) {
    std::fprintf(stderr, "tarnbrook-keyringrelay: ask for %s: %s\n", name.c_str(), error->message);
    g_error_free(error);
    return false;
  }
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer != kPrimaryOwner) {
    std::fprintf(stderr, "tarnbrook-keyringrelay: %s is taken\n", name.c_str());
    return false;
  }
  return true;
}

gboolean Quit(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  std::string name, address;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--name") == 0) name = argv[i + 1];
    if (std::strcmp(argv[i], "--to") == 0) address = argv[i + 1];
  }
  if (name.empty() || address.empty() || !g_dbus_is_name(name.c_str()) ||
      g_dbus_is_unique_name(name.c_str())) {
    std::fprintf(stderr, "usage: tarnbrook-keyringrelay --name NAME --to ADDRESS\n");
    return 2;
  }
  Relay relay;
  GError* error = nullptr;
  relay.keyring = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (relay.keyring == nullptr) {
    std::fprintf(stderr, "tarnbrook-keyringrelay: reach the keyring's bus: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  relay.desktop = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (relay.desktop == nullptr) {
    std::fprintf(stderr, "tarnbrook-keyringrelay: reach the session bus: %s\n", error->message);
    g_error_free(error);
    return 1;
  }
  relay.loop = g_main_loop_new(nullptr, FALSE);
  for (GDBusConnection* bus : {relay.desktop, relay.keyring}) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_signal_connect_swapped(bus, "closed", G_CALLBACK(g_main_loop_quit), relay.loop);
  }
  const guint signals = g_dbus_connection_signal_subscribe(
      relay.keyring, kSecrets, nullptr, nullptr, nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      Signalled, &relay, nullptr);
  const guint filter = g_dbus_connection_add_filter(relay.desktop, Incoming, &relay, nullptr);
  if (!OwnName(relay.desktop, name)) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  g_unix_signal_add(SIGTERM, Quit, relay.loop);
  g_unix_signal_add(SIGINT, Quit, relay.loop);
  g_main_loop_run(relay.loop);
  g_dbus_connection_remove_filter(relay.desktop, filter);
  g_dbus_connection_signal_unsubscribe(relay.keyring, signals);
  g_main_loop_unref(relay.loop);
  g_object_unref(relay.desktop);
  g_object_unref(relay.keyring);
  return 0;
}
