#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Tls.h"

namespace vyr {

namespace {

// Owners of OpenSSL's objects, each freed by its own function.
template <typename T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Freer<X509_NAME, X509_NAME_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

// The reasons OpenSSL queued for the last failure, oldest first; the queue is emptied.
std::string TakeOpenSslErrors(const char* what) {
  std::string text = what;
  bool first = true;
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += first ? ": " : "; ";
    text += buf;
    first = false;
  }
  return text;
}

std::string DigestText(const X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (cert == nullptr || X509_digest(cert, EVP_sha256(), digest, &len) != 1) return {};
  std::string text;
  for (unsigned int i = 0; i < len; ++i) {
    char pair[4];
    std::snprintf(pair, sizeof pair, i + 1 < len ? "%02X:" : "%02X", digest[i]);
    text += pair;
  }
  return text;
}

std::string PemText(int (*write)(BIO*, const void*), const void* object) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get(), object) != 1) return {};
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

int WriteCertificate(BIO* bio, const void* cert) {
  return PEM_write_bio_X509(bio, static_cast<X509*>(const_cast<void*>(cert)));
}
int WriteKey(BIO* bio, const void* key) {
  return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(const_cast<void*>(key)), nullptr,
                                  nullptr, 0, nullptr, nullptr);
}

// A new PEM file of mode 0600, replaced all at once; a file that was there keeps none of
// its wider rights.
bool WritePrivatePem(const std::string& path, const std::string& pem, std::string* error) {
  if (int err = ReplaceFile(path, pem, 0600); err != 0) {
    *error = "cannot write " + path + ": " + ErrnoText(err);
    return false;
  }
  if (::chmod(path.c_str(), 0600) != 0) {
    *error = "cannot restrict " + path + ": " + ErrnoText(errno);
    return false;
  }
  return true;
}

bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the peer has gone;
// that would end the process. For the length of a call the signal is held back on this
// thread, and one it raised is taken before the mask is restored.
class CSigpipeHold {
 public:
  CSigpipeHold() {
    sigemptyset(&m_pipe);
    sigaddset(&m_pipe, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    m_bWasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
  }
  ~CSigpipeHold() {
    if (!m_bWasPending) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec now{0, 0};
        sigtimedwait(&m_pipe, nullptr, &now);
      }
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  CSigpipeHold(const CSigpipeHold&) = delete;
  CSigpipeHold& operator=(const CSigpipeHold&) = delete;

 private:
  sigset_t m_pipe;
  sigset_t m_old;
  bool m_bWasPending = false;
};

// The settings every context of ours shares: TLS 1.2 and 1.3 only, forward-secret AEAD
// ciphers for 1.2, no compression, no renegotiation.
void Harden(SSL_CTX* ctx) {
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(
      ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_cipher_list(ctx, "ECDHE+AESGCM:ECDHE+CHACHA20");
}

}  // namespace

std::string CertificateFingerprint(const std::string& certificatePem) {
  BioPtr bio(BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
  if (!bio) return {};
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return DigestText(cert.get());
}

std::string CertificateFileFingerprint(const std::string& path) {
  BioPtr bio(BIO_new_file(path.c_str(), "r"));
  if (!bio) {
    ERR_clear_error();
    return {};
  }
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return DigestText(cert.get());
}

bool SameFingerprint(const std::string& a, const std::string& b) {
  auto hex = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == ':') continue;
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::string();
      out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
  };
  std::string x = hex(a);
  return x.size() == 64 && x == hex(b);
}

bool RandomOctets(unsigned char* out, size_t count) {
  return count <= INT_MAX && RAND_bytes(out, static_cast<int>(count)) == 1;
}

std::string HmacSha256(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out,
           &len) == nullptr) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(out), len);
}

std::string Sha256(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(out), len);
}

bool ConstantTimeEqual(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

int MakeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath,
                              const std::string& commonName, int days, std::string* error) {
  // EVP_EC_gen casts the curve's name to char*; the name is handed over as such here.
  char curve[] = "P-256";
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
  X509Ptr cert(X509_new());
  NamePtr name(X509_NAME_new());
  unsigned char serial[16];
  if (!key || !cert || !name || !RandomOctets(serial, sizeof serial)) {
    *error = TakeOpenSslErrors("cannot make a key");
    return 1;
  }
  serial[0] &= 0x7F;  // a positive serial number
  std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>> number(BN_bin2bn(serial, sizeof serial, nullptr));
  const std::string san = "DNS:" + commonName;
  bool made = number && X509_set_version(cert.get(), 2) == 1 &&
              BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(cert.get())) != nullptr &&
              X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr &&
              X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr) != nullptr &&
              X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                         -1, -1, 0) == 1 &&
              X509_set_subject_name(cert.get(), name.get()) == 1 &&
              X509_set_issuer_name(cert.get(), name.get()) == 1 &&
              X509_set_pubkey(cert.get(), key.get()) == 1 &&
              AddExtension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
              AddExtension(cert.get(), NID_subject_alt_name, san.c_str()) &&
              X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  if (!made) {
    *error = TakeOpenSslErrors("cannot make a certificate");
    return 1;
  }
  std::string keyPem = PemText(WriteKey, key.get());
  std::string certPem = PemText(WriteCertificate, cert.get());
  if (keyPem.empty() || certPem.empty()) {
    *error = TakeOpenSslErrors("cannot write PEM");
    return 1;
  }
  // The key first: a certificate never stands without the key it belongs to.
  if (!WritePrivatePem(keyPath, keyPem, error) ||
      !WritePrivatePem(certificatePath, certPem, error)) {
    return 1;
  }
  return 0;
}

struct CTlsContext::Impl {
  std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>> ctx;
};

CTlsContext::CTlsContext(std::unique_ptr<Impl> impl) : m_pImpl(std::move(impl)) {}
CTlsContext::~CTlsContext() = default;

std::unique_ptr<CTlsContext> CTlsContext::MakeServer(const std::string& certificatePath,
                                                     const std::string& keyPath,
                                                     std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->ctx.reset(SSL_CTX_new(TLS_server_method()));
  if (!impl->ctx) {
    *error = TakeOpenSslErrors("cannot make a TLS context");
    return nullptr;
  }
  Harden(impl->ctx.get());
  if (SSL_CTX_use_certificate_chain_file(impl->ctx.get(), certificatePath.c_str()) != 1) {
    *error = TakeOpenSslErrors(("cannot read the certificate " + certificatePath).c_str());
    return nullptr;
  }
  BioPtr keyFile(BIO_new_file(keyPath.c_str(), "r"));
  KeyPtr key(keyFile ? PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) {
    *error = TakeOpenSslErrors(("cannot read the key " + keyPath).c_str());
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey(impl->ctx.get(), key.get()) != 1 ||
      SSL_CTX_check_private_key(impl->ctx.get()) != 1) {
    *error = TakeOpenSslErrors(("the key " + keyPath + " does not match the certificate").c_str());
    return nullptr;
  }
  return std::make_unique<CTlsContext>(std::move(impl));
}

std::unique_ptr<CTlsContext> CTlsContext::MakeClient(std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->ctx.reset(SSL_CTX_new(TLS_client_method()));
  if (!impl->ctx) {
    *error = TakeOpenSslErrors("cannot make a TLS context");
    return nullptr;
  }
  Harden(impl->ctx.get());
  // The server is known by its fingerprint, which the caller compares after the
  // handshake; there is no CA to check it against.
  SSL_CTX_set_verify(impl->ctx.get(), SSL_VERIFY_NONE, nullptr);
  return std::make_unique<CTlsContext>(std::move(impl));
}

struct CTlsSession::Impl {
  std::unique_ptr<SSL, Freer<SSL, SSL_free>> ssl;
  int fd = -1;
  bool established = false;
};

CTlsSession::CTlsSession(const CTlsContext& context) : m_pImpl(std::make_unique<Impl>()) {
  m_pImpl->ssl.reset(SSL_new(context.m_pImpl->ctx.get()));
}

CTlsSession::~CTlsSession() = default;

template <typename Call>
int CTlsSession::Drive(Call call, int timeoutMs, const char* what) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  m_bTimedOut = false;
  CSigpipeHold hold;
  for (;;) {
    ERR_clear_error();
    int result = call();
    if (result > 0) return result;
    int reason = SSL_get_error(m_pImpl->ssl.get(), result);
    short events = 0;
    if (reason == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (reason == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else if (reason == SSL_ERROR_ZERO_RETURN) {
      return 0;
    } else {
      m_strError = TakeOpenSslErrors(what);
      if (reason == SSL_ERROR_SYSCALL && errno != 0) m_strError += ": " + ErrnoText(errno);
      return -1;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      m_bTimedOut = true;
      m_strError = std::string(what) + ": no answer in time";
      return -1;
    }
    pollfd pfd{m_pImpl->fd, events, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      m_strError = std::string(what) + ": " + ErrnoText(errno);
      return -1;
    }
  }
}

namespace {
// The session drives the socket without blocking, so each call keeps its own time limit.
bool MakeNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}
}  // namespace

bool CTlsSession::Attach(CSocket& sock) {
  if (m_pImpl->fd >= 0) return true;
  m_pImpl->fd = sock.Fd();
  if (!m_pImpl->ssl || !MakeNonBlocking(m_pImpl->fd) ||
      SSL_set_fd(m_pImpl->ssl.get(), m_pImpl->fd) != 1) {
    m_strError = TakeOpenSslErrors("cannot start TLS");
    return false;
  }
  return true;
}

int CTlsSession::Handshake(CSocket& sock, int timeoutMs, bool server) {
  if (!Attach(sock)) return -1;
  SSL* ssl = m_pImpl->ssl.get();
  const int result = Drive([ssl, server] { return server ? SSL_accept(ssl) : SSL_connect(ssl); },
                           timeoutMs, "TLS handshake failed");
  m_pImpl->established = result > 0;
  return m_pImpl->established ? 0 : -1;
}

int CTlsSession::Accept(CSocket& sock, int timeoutMs) { return Handshake(sock, timeoutMs, true); }

int CTlsSession::Connect(CSocket& sock, int timeoutMs) { return Handshake(sock, timeoutMs, false); }

int CTlsSession::AcceptStep(CSocket& sock) {
  if (m_pImpl->established) return 1;
  if (!Attach(sock)) return -1;
  ERR_clear_error();
  CSigpipeHold hold;
  int result = SSL_accept(m_pImpl->ssl.get());
  if (result > 0) {
    m_pImpl->established = true;
    return 1;
  }
  int reason = SSL_get_error(m_pImpl->ssl.get(), result);
  if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) return 0;
  m_strError = TakeOpenSslErrors("TLS handshake failed");
  return -1;
}

long CTlsSession::ReceiveNow(void* buf, size_t len) {
  if (!m_pImpl->established) return -1;
  ERR_clear_error();
  int piece = static_cast<int>(std::min<size_t>(len, INT_MAX));
  CSigpipeHold hold;
  int result = SSL_read(m_pImpl->ssl.get(), buf, piece);
  if (result > 0) return result;
  int reason = SSL_get_error(m_pImpl->ssl.get(), result);
  if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) return kWouldBlock;
  if (reason == SSL_ERROR_ZERO_RETURN) return 0;
  m_strError = TakeOpenSslErrors("TLS receive failed");
  return -1;
}

long CTlsSession::Send(const void* data, size_t len, int timeoutMs) {
  if (!m_pImpl->established) return -1;
  const auto* octets = static_cast<const unsigned char*>(data);
  size_t sent = 0;
  while (sent < len) {
    size_t piece = std::min<size_t>(len - sent, INT_MAX);
    int n =
        Drive([&] { return SSL_write(m_pImpl->ssl.get(), octets + sent, static_cast<int>(piece)); },
              timeoutMs, "TLS send failed");
    if (n <= 0) return -1;
    sent += static_cast<size_t>(n);
  }
  return static_cast<long>(sent);
}

long CTlsSession::Receive(void* buf, size_t len, int timeoutMs) {
  if (!m_pImpl->established) return -1;
  int piece = static_cast<int>(std::min<size_t>(len, INT_MAX));
  return Drive([&] { return SSL_read(m_pImpl->ssl.get(), buf, piece); }, timeoutMs,
               "TLS receive failed");
}

void CTlsSession::Close() {
  if (!m_pImpl->established) return;
  m_pImpl->established = false;
  // One try: a peer that went away needs no goodbye.
  CSigpipeHold hold;
  SSL_shutdown(m_pImpl->ssl.get());
  ERR_clear_error();
}

std::string CTlsSession::PeerFingerprint() const {
  if (!m_pImpl->ssl) return {};
  X509Ptr cert(SSL_get1_peer_certificate(m_pImpl->ssl.get()));
  return DigestText(cert.get());
}

std::string CTlsSession::Version() const {
  return m_pImpl->ssl && m_pImpl->established ? SSL_get_version(m_pImpl->ssl.get()) : std::string();
}

bool CTlsSession::ExportKeyingMaterial(const std::string& label, unsigned char* out,
                                       size_t len) const {
  return m_pImpl->established &&
         SSL_export_keying_material(m_pImpl->ssl.get(), out, len, label.data(), label.size(),
                                    nullptr, 0, 0) == 1;
}

}  // namespace vyr
