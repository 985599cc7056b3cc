/*
 * Runs an HTTP or HTTPS server on a thread of its own, with certificates it signs itself, and for
 * HTTP/2 puts an nghttpx child process before it. Portal::Start gathers everything in an Impl,
 * whose destructor also cleans up when a later step fails. Impl::Handle records each routed
 * request and takes the first answer from the scripts, the handler, the samples and the demo
 * roles, else a 404. Scripts, handler, recordings and the stop flag are shared between threads
 * under one mutex. Stopping raises that flag first, so waiting answers end before the server
 * thread is joined.
 */
#include "tools/devportal/devportal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/quote/quote.h"
#include "tools/devportal/demoroles.h"
#include "tools/devportal/pem.h"

namespace tb::devportal {

namespace {

// In seconds, the unit X509_gmtime_adj takes.
constexpr long kDay = 24 * 60 * 60;

// OpenSSL objects need their own free functions, so these deleters let unique_ptr release them on
// every early return.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Builds the extension from OpenSSL's textual form, for example "critical,CA:TRUE". The context
// names both certificates because "hash" is computed from the subject's key and "keyid" is read
// from the issuer. X509_add_ext stores a copy, so the extension is freed here whether or not
// adding worked.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key`: an authority when `issuer` is null (self-signed),
// else a server certificate for `names` signed by the issuer.
Result<Cert> MakeCert(EVP_PKEY* key, const std::string& common_name, X509* issuer,
                      EVP_PKEY* issuer_key, const std::vector<std::string>& names, long from,
                      long to) {
  // Shared by every portal in the process, so two certificates made here never carry the same
  // serial number, even when portals start in parallel.
  static std::atomic<long> serial{1};
  Cert cert(X509_new());
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  // Both limits are offsets in seconds from now, and a negative one lies in the past.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), from);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), to);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Tarnbrook development"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  // A self-signed certificate names itself as issuer. Its subject must already be complete here,
  // because the name is copied.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  bool ok = true;
  if (issuer == nullptr) {
    // The subject key identifier is what the "keyid" extension of a certificate signed by this
    // authority refers to, and it needs the public key set above.
    ok = AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    std::string alt;
    for (const auto& n : names) alt += (alt.empty() ? "" : ",") + n;
    ok = AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature") &&
         AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth") &&
         AddExtension(cert.get(), signer, NID_subject_alt_name, alt) &&
         AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  if (!ok) return Fail("certificate extension refused");
  // Signing comes last because the signature covers all the fields and extensions set before it.
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
    return Fail("certificate not signed");
  }
  return cert;
}

// The HTTP library listens with a backlog of 5, so a burst of new connections
// (many parallel readers starting at once) loses SYNs and waits a second for
// the retry. Listening again on the same socket widens the queue.
void WidenBacklog(int port) {
  // Finds the library's socket by trying each open descriptor of the process, through Linux's
  // /proc. Descriptors that are not listening sockets fail the checks and are skipped, so this has
  // to run after the server is bound and listening.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    int listening = 0;
    socklen_t len = sizeof listening;
    sockaddr_storage addr{};
    socklen_t addr_len = sizeof addr;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening == 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_len) != 0) {
      continue;
    }
    int bound = 0;
    if (addr.ss_family == AF_INET) {
      bound = ntohs(reinterpret_cast<const sockaddr_in*>(&addr)->sin_port);
    } else if (addr.ss_family == AF_INET6) {
      bound = ntohs(reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_port);
    }
    if (bound == port) ::listen(fd, SOMAXCONN);
  }
}

struct ScriptEntry {
  std::string method, path, host;
  Reply reply;
};

}  // namespace

std::optional<std::string> Recorded::Header(std::string_view name) const {
  const std::string want = AsciiLower(name);
  for (const auto& [k, v] : headers) {
    if (AsciiLower(k) == want) return v;
  }
  return std::nullopt;
}

// Everything the server thread and its pool use lives here, at a heap address that stays the same
// when ownership moves into the Portal. The callbacks can therefore keep a raw pointer to it.
class Portal::Impl {
 public:
  Options options;
  std::filesystem::path folder;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  pid_t front = -1;  // the HTTP/2 front, when there is one

  // Guards the stop flag, scripts, handler and recorded requests below.
  mutable std::mutex mu;
  std::condition_variable stopped_cv;
  bool stopped = false;
  std::vector<ScriptEntry> scripts;
  std::function<std::optional<Reply>(const Recorded&)> handler;
  std::vector<Recorded> requests;

  // Serving ends before the folder goes, since the front keeps its log there and the threads use
  // these members. The error code keeps a failed removal from throwing out of the destructor.
  ~Impl() {
    StopServing();
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  }

  // May be called twice, as by Stop and then the destructor: the reset pid and the joinable check
  // make the second call do nothing more. The flag is raised under the lock so that a waiting
  // answer cannot miss the wake-up; otherwise the join would last until its delay ran out.
  void StopServing() {
    {
      std::lock_guard lock(mu);
      stopped = true;
    }
    stopped_cv.notify_all();
    if (front > 0) {
      kill(front, SIGTERM);
      // Reaps the child so no zombie remains. The pid is then forgotten, because the system may
      // give it to another process.
      waitpid(front, nullptr, 0);
      front = -1;
    }
    if (server) server->stop();
    if (thread.joinable()) thread.join();
  }

  // Runs on a pool thread, possibly many at once. For target "/a?x=1" the path is "/a" and the
  // query "x=1"; without "?" the path is the whole target.
  void Handle(const httplib::Request& req, httplib::Response& res) {
    Recorded r;
    r.method = req.method;
    r.target = req.target;
    const auto q = r.target.find('?');
    r.path = r.target.substr(0, q);
    r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      // The library adds the peer's address among the headers.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
        continue;
      }
      r.headers.emplace_back(k, v);
    }
    r.host = r.Header("Host").value_or("");
    r.body = req.body;
    r.remote_port = req.remote_port;
    r.protocol = req.version == "HTTP/1.0" ? "1.0" : "1.1";
    if (front > 0) {
      // The front says how the client spoke ("2 nghttpx") and adds two headers
      // of its own, which are not the client's.
      r.remote_port = 0;
      std::erase_if(r.headers, [&](const auto& h) {
        const std::string name = AsciiLower(h.first);
        if (name == "via") r.protocol = h.second.substr(0, h.second.find(' '));
        return name == "via" || name == "x-forwarded-proto";
      });
    }

    std::optional<Reply> reply;
    std::function<std::optional<Reply>(const Recorded&)> h;
    {
      std::lock_guard lock(mu);
      // Recorded before an answer is chosen or delayed, so a test can see a request that is still
      // waiting for its reply.
      requests.push_back(r);
      // Scripts name a host without its port: "portal.tarnbrook.test:8443" is compared as
      // "portal.tarnbrook.test".
      const std::string host = r.host.substr(0, r.host.rfind(':'));
      // Searched from the newest back, so a later script overrides an earlier one for the same
      // request.
      for (auto it = scripts.rbegin(); it != scripts.rend(); ++it) {
        if ((it->method.empty() || it->method == r.method) && it->path == r.path &&
            (it->host.empty() || it->host == host)) {
          reply = it->reply;
          break;
        }
      }
      // The handler is copied and called after the lock is released. It may then call the portal's
      // own methods, which take the same mutex, and a slow one does not hold up other requests.
      h = handler;
    }
    if (!reply && h) reply = h(r);
    if (!reply && options.samples) reply = Sample(r);
    if (!reply && options.samples) reply = DemoRoles(r);
    if (!reply) reply = Reply{404, {}, R"({"message":"No such thing here.","reason":"unknown"})"};

    if (reply->delay.count() > 0) {
      std::unique_lock lock(mu);
      // Sleeps for the delay but ends early once the portal stops; the predicate also covers a
      // stop that came before the wait began.
      stopped_cv.wait_for(lock, reply->delay, [&] { return stopped; });
    }
    res.status = reply->status;
    std::string type = "application/json";
    for (const auto& [k, v] : reply->headers) {
      // The type is set together with the body below, so it is held back here rather than added as
      // a second header.
      if (AsciiLower(k) == "content-type") {
        type = v;
      } else {
        res.set_header(k, v);
      }
    }
    if (reply->stall_after) {
      auto body = std::make_shared<const std::string>(std::move(reply->body));
      // A limit at or past the end of the body sends the whole body and never stalls.
      const std::size_t stall = std::min(*reply->stall_after, body->size());
      res.set_content_provider(
          body->size(), type,
          [this, body, stall](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            // The library calls this again with a growing offset. With a 100-byte body and a limit
            // of 10 the first bytes go out up to offset 10; each later call writes nothing, waits
            // up to 50 ms and returns true to be called again. It returns false, which ends the
            // answer, once the portal stops or the client is gone.
            if (offset < stall)
              return sink.write(body->data() + offset, std::min(length, stall - offset));
            std::unique_lock lock(mu);
            stopped_cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return stopped; });
            return !stopped && sink.is_writable();
          });
    } else if (reply->status != 204 && reply->status != 304) {
      res.set_content(std::move(reply->body), type);
    }
  }
};

namespace {

// Leaves the port at zero in the bind, so the kernel picks a free one, and reads the choice back.
// The socket is closed again for the front to bind that number; -1 means no port was found.
int FreePort(const std::string& host) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  socklen_t len = sizeof addr;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// Tests whether something is listening by connecting and closing at once, without sending a byte.
bool Accepts(const std::string& host, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// Runs nghttpx in front of the plain backend: TLS with the portal's
// certificate, HTTP/2 and HTTP/1.1 offered by ALPN. Returns the front's port.
Result<int> StartFront(Portal::Impl& impl, X509* cert, EVP_PKEY* key, int backend) {
  const auto cert_file = impl.folder / "leaf.pem";
  const auto key_file = impl.folder / "leaf.key";
  // nghttpx reads its certificate and key from files, so both go into the portal's folder and
  // vanish with it.
  if (auto ok = WritePEM(cert_file, cert, nullptr); !ok) return Fail(ok.error());
  if (auto ok = WritePEM(key_file, nullptr, key); !ok) return Fail(ok.error());
  const std::string& host = impl.options.bind;
  int port = impl.options.port != 0 ? impl.options.port : FreePort(host);
  if (port <= 0) return Fail("devportal: no free port for the HTTP/2 front");
  // The front serves the address and port the caller asked for and passes requests to the loopback
  // backend as HTTP/1.1. An empty configuration file keeps the machine's own nghttpx settings out.
  std::vector<std::string> args = {
      "nghttpx",
      fmt::format("--frontend={},{}", host, port),
      fmt::format("--backend=127.0.0.1,{};;proto=http/1.1", backend),
      "--workers=1",
      "--backend-connections-per-host=128",
      "--no-location-rewrite",
      "--no-ocsp",
      "--single-process",
      "--log-level=ERROR",
      "--errorlog-file=" + (impl.folder / "front.log").string(),
      "--accesslog-file=/dev/null",
      "--conf=/dev/null",
      "--pid-file=" + (impl.folder / "front.pid").string(),
      key_file.string(),
      cert_file.string(),
  };
  // These pointers lead into the strings of args, which must stay unchanged until the spawn; the
  // list ends with a null as exec requires.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Its start-up notes go to its log, not to the tests' output.
  const std::string log = (impl.folder / "front.log").string();
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Standard output is opened on the log first, then standard error is made a duplicate of it.
  // Appending keeps these writes from overwriting what nghttpx logs to the same file by itself.
  posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "nghttpx", &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return Fail("devportal: cannot start nghttpx (scripts/setup installs it)");
  // Stored before the wait, so when the front never starts listening the Impl's destructor still
  // ends it.
  impl.front = pid;
  // Up to 500 tries 10 ms apart, about five seconds. A child that has exited is reaped by the
  // waitpid here, so its pid is cleared to keep StopServing from signalling it.
  for (int i = 0; i < 500; ++i) {
    if (Accepts(host, port)) return port;
    if (waitpid(pid, nullptr, WNOHANG) == pid) {
      impl.front = -1;
      return Fail("devportal: nghttpx stopped at start; see its log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return Fail("devportal: nghttpx did not start listening");
}

}  // namespace

Portal::Portal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, as unique_ptr needs to destroy it.
Portal::~Portal() = default;

Result<std::unique_ptr<Portal>> Portal::Start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;

  // mkdtemp replaces the X's in place, so tmpl holds the real folder name afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tb-devportal-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) return Fail("devportal: no temporary folder");
  impl->folder = tmpl;

  Key ca_key(EVP_EC_gen("P-256"));
  Key leaf_key(EVP_EC_gen("P-256"));
  Key stranger_key(EVP_EC_gen("P-256"));
  if (!ca_key || !leaf_key || !stranger_key) return Fail("devportal: no key");
  auto ca = MakeCert(ca_key.get(), "Tarnbrook development authority", nullptr, nullptr, {}, -kDay,
                     2 * kDay);
  if (!ca) return Fail("devportal", ca.error());
  // Clients that connect by address check the IP entries, not the DNS ones, so both kinds are
  // listed.
  std::vector<std::string> names = {"DNS:localhost", "IP:127.0.0.1", "IP:::1"};
  for (const auto& h : kHosts) names.push_back("DNS:" + h);
  // The authority the client trusts signs the good and the expired
  // certificate; an unknown one, never written out, signs the third.
  X509* issuer = ca->get();
  EVP_PKEY* issuer_key = ca_key.get();
  // Declared outside the branch because issuer points into it until the leaf is signed.
  std::optional<Cert> stranger;
  long from = -kDay, to = 2 * kDay;
  if (options.certificate == Certificate::kExpired) {
    // Valid from three days ago to two days ago, while the authority itself is still valid, so
    // only the leaf's dates are at fault.
    from = -3 * kDay;
    to = -2 * kDay;
  } else if (options.certificate == Certificate::kUnknownAuthority) {
    auto s =
        MakeCert(stranger_key.get(), "Unknown authority", nullptr, nullptr, {}, -kDay, 2 * kDay);
    if (!s) return Fail("devportal", s.error());
    stranger = std::move(*s);
    issuer = stranger->get();
    issuer_key = stranger_key.get();
  }
  auto leaf = MakeCert(leaf_key.get(), kHosts[0], issuer, issuer_key, names, from, to);
  if (!leaf) return Fail("devportal", leaf.error());

  const std::string ca_file = (impl->folder / "ca.pem").string();
  if (auto ok = WritePEM(ca_file, ca->get(), nullptr); !ok) return Fail(ok.error());

  if (options.http2 || options.plain) {
    impl->server = std::make_unique<httplib::Server>();
  } else {
    impl->server = std::make_unique<httplib::SSLServer>(leaf->get(), leaf_key.get());
  }
  if (!impl->server->is_valid()) return Fail("devportal: TLS set-up failed");
  // A delayed or stalled answer keeps its worker for the whole wait, so the pool is large enough
  // for others to be served meanwhile.
  impl->server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  Impl* raw = impl.get();
  // Routes rather than a pre-routing handler: only routes read the body first.
  const auto handle = [raw](const httplib::Request& req, httplib::Response& res) {
    raw->Handle(req, res);
  };
  impl->server->Get(".*", handle);
  impl->server->Post(".*", handle);
  impl->server->Put(".*", handle);
  impl->server->Patch(".*", handle);
  impl->server->Delete(".*", handle);
  impl->server->Options(".*", handle);
  // Request bodies are limited to 8 MiB.
  impl->server->set_payload_max_length(8 * 1024 * 1024);
  impl->server->set_tcp_nodelay(true);
  // Plain wins when both options are set. With a front, the backend takes any free loopback port
  // and the caller's address and port are left for the front.
  const bool fronted = options.http2 && !options.plain;
  int port = fronted ? 0 : options.port;
  const std::string bind = fronted ? "127.0.0.1" : options.bind;
  if (port == 0) {
    port = impl->server->bind_to_any_port(bind);
  } else if (!impl->server->bind_to_port(bind, port)) {
    port = -1;
  }
  if (port <= 0) return Fail(fmt::format("devportal: cannot listen on {}", bind));
  WidenBacklog(port);
  impl->thread = std::thread([raw] { raw->server->listen_after_bind(); });
  // The library's stop does nothing until its loop has begun, so a portal
  // stopped at once would leave that loop waiting in accept for ever.
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       !impl->server->is_running() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::yield();
  }

  if (options.http2 && !options.plain) {
    auto front = StartFront(*impl, leaf->get(), leaf_key.get(), port);
    if (!front) return Fail(front.error());
    port = *front;
  }

  std::unique_ptr<Portal> portal(new Portal(std::move(impl)));
  // With a front this is the front's port, so the addresses built from it reach nghttpx and not
  // the backend.
  portal->port_ = port;
  portal->ca_file_ = ca_file;
  return portal;
}

std::vector<std::string> Portal::ResolveEntries() const {
  std::vector<std::string> out;
  for (const auto& h : kHosts) out.push_back(fmt::format("{}:{}:127.0.0.1", h, port_));
  return out;
}

std::string Portal::HostPort(std::string_view host) const {
  return fmt::format("{}:{}", host, port_);
}

void Portal::Script(std::string method, std::string path, Reply reply, std::string host) {
  std::lock_guard lock(impl_->mu);
  // The braces fill ScriptEntry in member order, with host before reply, unlike the parameters.
  impl_->scripts.push_back({std::move(method), std::move(path), std::move(host), std::move(reply)});
}

void Portal::SetHandler(std::function<std::optional<Reply>(const Recorded&)> handler) {
  std::lock_guard lock(impl_->mu);
  impl_->handler = std::move(handler);
}

// Drops the handler too, leaving the samples, if enabled, and the 404. Recorded requests stay.
void Portal::ClearScripts() {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.clear();
  impl_->handler = nullptr;
}

// Returns a copy, so the caller can read it while new requests arrive.
std::vector<Recorded> Portal::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

void Portal::ClearRequests() {
  std::lock_guard lock(impl_->mu);
  impl_->requests.clear();
}

// The recordings and the folder with the authority's certificate remain until the portal is
// destroyed.
void Portal::Stop() { impl_->StopServing(); }

}  // namespace tb::devportal
