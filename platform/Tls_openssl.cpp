/*
 * Carries TLS over sockets that belong to the caller, and supplies the hashes, fingerprints and
 * self-signed certificates that go with it. A context is set up once with its protocol limits,
 * keys, PSK lookup and ALPN names, and each session draws its SSL object from one. The first
 * handshake call ties the socket to the session and makes it non-blocking; after that a call
 * either loops in Drive until a deadline or makes a single try. OpenSSL's callbacks find the
 * context's Impl and the session's notes through app data pointers, so a context must outlive the
 * handshakes of its sessions. Sending and receiving need a finished handshake and fail without
 * one.
 */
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
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/Files.h"
#include "platform/Process.h"
#include "platform/Tls.h"

namespace vyr {

namespace {

// Owners of OpenSSL's objects, each freed by its own function.
template <typename T, void (*Free)(T*)>
struct Freer {
  // The free function is a template argument, so the deleter holds no state, and unique_ptr never
  // calls it for null.
  void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Freer<X509_NAME, X509_NAME_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Freer<X509_EXTENSION, X509_EXTENSION_free>>;

// The reasons OpenSSL queued for the last failure, oldest first; the queue is emptied.
std::string TakeOpenSslErrors(const char* what) {
  // With nothing queued the result is just the caller's words; with two reasons it reads "what:
  // first; second".
  std::string text = what;
  bool first = true;
  // ERR_get_error takes the oldest entry off this thread's queue, so the loop both collects and
  // empties it. What stayed behind could be blamed on a later, unrelated call.
  for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += first ? ": " : "; ";
    text += buf;
    first = false;
  }
  return text;
}

// Hashes the certificate's DER form. Null gives an empty text, so callers may pass the result of a
// failed read straight in. A SHA-256 digest becomes 95 characters: 32 pairs and 31 colons.
std::string DigestText(const X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (cert == nullptr || X509_digest(cert, EVP_sha256(), digest, &len) != 1) return {};
  std::string text;
  for (unsigned int i = 0; i < len; ++i) {
    // Room for two digits, the colon and the terminator; the last pair goes without its colon.
    char pair[4];
    std::snprintf(pair, sizeof pair, i + 1 < len ? "%02X:" : "%02X", digest[i]);
    text += pair;
  }
  return text;
}

// The writer is passed as a function over const void*, so that one body serves certificates and
// keys alike through the two adapters below. Empty means that the writing failed.
std::string PemText(int (*write)(BIO*, const void*), const void* object) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || write(bio.get(), object) != 1) return {};
  char* data = nullptr;
  // The memory belongs to the BIO and goes with it on return, so the text has to be copied out
  // here.
  long len = BIO_get_mem_data(bio.get(), &data);
  return len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
}

int WriteCertificate(BIO* bio, const void* cert) {
  return PEM_write_bio_X509(bio, static_cast<X509*>(const_cast<void*>(cert)));
}
// No cipher and no passphrase are given, so the key is written unencrypted, and the file mode that
// WritePrivatePem sets is what guards it.
int WriteKey(BIO* bio, const void* key) {
  return PEM_write_bio_PrivateKey(bio, static_cast<EVP_PKEY*>(const_cast<void*>(key)), nullptr,
                                  nullptr, 0, nullptr, nullptr);
}

// A new PEM file of mode 0600, replaced all at once; a file that was there keeps none of
// its wider rights.
bool WritePrivatePem(const std::string& path, const std::string& pem, std::string* error) {
  // ReplaceFile hands back its error number, whereas chmod below leaves its own in errno.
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

// The certificate stands as both issuer and subject in the context because it signs itself.
// X509_add_ext stores a copy, so the extension made here is still freed by its owner; -1 appends
// it after those already there.
bool AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// The socket as OpenSSL sees it: every write is a send with MSG_NOSIGNAL, so a peer that
// went away is an error of the call, never a SIGPIPE that ends the process, and no call
// touches the signal mask. The socket stays its owner's: the BIO never closes it.
int SocketBioFd(BIO* bio) {
  // Attach stores the descriptor itself in the BIO's data pointer, as a number and not as an
  // address; nothing is allocated for it.
  return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

// An interrupted call counts as "not ready": the caller comes round and tries again instead of
// failing the session.
bool RetryLater(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int SocketBioRead(BIO* bio, char* buf, int len) {
  // The retry flags of the previous call must go first, or a real error now would still look like
  // a wait.
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::recv(SocketBioFd(bio), buf, static_cast<size_t>(len), 0);
  // Kept for BIO_CTRL_EOF below, by which OpenSSL can tell a closed connection from a failed read.
  // Clearing the retry flags does not clear it, so once set it stays.
  if (n == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  // This flag is what turns the failure into SSL_ERROR_WANT_READ; without it an empty socket would
  // end the session as a system error.
  if (n < 0 && RetryLater(errno)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

int SocketBioWrite(BIO* bio, const char* buf, int len) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(SocketBioFd(bio), buf, static_cast<size_t>(len), MSG_NOSIGNAL);
  if (n < 0 && RetryLater(errno)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

long SocketBioCtrl(BIO* bio, int cmd, long /*num*/, void* ptr) {
  switch (cmd) {
    // Writes go straight to the socket, so there is nothing to flush, but the answer must be 1:
    // the handshake flushes what it has written and takes 0 for a failure.
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    case BIO_C_GET_FD:
      if (ptr != nullptr) *static_cast<int*>(ptr) = SocketBioFd(bio);
      return SocketBioFd(bio);
    // 0 tells OpenSSL that a request is not supported, which covers whatever else it may ask of a
    // BIO.
    default:
      return 0;
  }
}

// Built at the first call and shared by every session; the static's initialisation is thread-safe.
// If it fails the result stays null for the life of the process, and Attach reports that.
const BIO_METHOD* SocketBioMethod() {
  static const std::unique_ptr<BIO_METHOD, Freer<BIO_METHOD, BIO_meth_free>> method = [] {
    std::unique_ptr<BIO_METHOD, Freer<BIO_METHOD, BIO_meth_free>> m(BIO_meth_new(
        BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "vyr socket"));
    // A method with only some of its functions set is dropped, so callers see a whole one or null.
    if (m && (BIO_meth_set_read(m.get(), SocketBioRead) != 1 ||
              BIO_meth_set_write(m.get(), SocketBioWrite) != 1 ||
              BIO_meth_set_ctrl(m.get(), SocketBioCtrl) != 1)) {
      m.reset();
    }
    return m;
  }();
  return method.get();
}

// The settings every context of ours shares: TLS 1.2 and 1.3 only, forward-secret AEAD
// ciphers for 1.2, no compression, no renegotiation.
constexpr const char* kCiphers = "ECDHE+AESGCM:ECDHE+CHACHA20";
// TLS 1.2's forward-secret AEAD ciphers that a PSK keys (TLS 1.3 keys its own by the PSK).
constexpr const char* kPskCiphers =
    ":ECDHE-PSK-CHACHA20-POLY1305:DHE-PSK-AES128-GCM-SHA256:DHE-PSK-AES256-GCM-SHA384";

// The order matters, since Harden makes the server's preference count: both SHA-256 suites stand
// before the SHA-384 one. A client that lists AES-256 first but also offers AES-128 still gets a
// suite that its PSK fits.
constexpr const char* kPskSuites =
    "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256:TLS_AES_256_GCM_SHA384";

// The cipher list governs TLS 1.2 only; TLS 1.3 suites are set separately. A later
// SSL_CTX_set_cipher_list replaces this one, which is why the PSK branches pass kCiphers again
// together with their additions.
void Harden(SSL_CTX* ctx) {
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(
      ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_cipher_list(ctx, kCiphers);
}

// The protocol names in ALPN's wire form: each a length octet and its name. Names that
// are empty or longer than 255 octets cannot be carried and are left out.
std::string AlpnWire(const std::vector<std::string>& names) {
  // For example {"h2", "abc"} becomes the octets 2 'h' '2' 3 'a' 'b' 'c'. An empty result makes
  // both kinds of context leave ALPN switched off.
  std::string wire;
  for (const std::string& name : names) {
    if (name.empty() || name.size() > 255) continue;
    wire += static_cast<char>(name.size());
    wire += name;
  }
  return wire;
}

// What a session's callbacks note during its handshake; the session's SSL object points
// at it.
struct CSessionNotes {
  // Filled in by ServePskKey, so only on a server; a client's session leaves it empty.
  std::string strPskIdentity;
  // Set by NoteChain and never reset: a single flaw anywhere in the chain is enough.
  bool bChainFailed = false;
};

CSessionNotes* NotesOf(SSL* ssl) { return static_cast<CSessionNotes*>(SSL_get_app_data(ssl)); }

// Every flaw of the peer's chain is noted, none ends the handshake: a certificate known by
// its fingerprint needs no chain, and the listener decides once it knows who it is.
int NoteChain(int preverifyOk, X509_STORE_CTX* store) {
  // OpenSSL passes this callback no argument of ours, so the way to the notes leads from the store
  // context to the SSL object and from there to its app data. Returning 1 lets verification go on,
  // so it may be called again for further certificates or flaws.
  if (preverifyOk == 0) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (CSessionNotes* notes = ssl ? NotesOf(ssl) : nullptr) notes->bChainFailed = true;
  }
  return 1;
}

}  // namespace

// Reads the first certificate in the text and ignores the ones after it. When there is none, the
// read leaves an error queued, which is cleared because an empty result already says so.
std::string CertificateFingerprint(const std::string& certificatePem) {
  BioPtr bio(BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
  if (!bio) return {};
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  return DigestText(cert.get());
}

// In a chain file the server's own certificate comes first, so this gives the fingerprint that a
// client of that server sees in PeerFingerprint.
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
  // Reduces a text to bare upper-case digits, "ab:01" to "AB01". A single character that is
  // neither a hex digit nor a colon makes the whole result empty.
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
  // Two malformed texts both reduce to empty and would otherwise count as equal; the length test
  // prevents that. Testing one side is enough, since equality then fixes the length of the other.
  return x.size() == 64 && x == hex(b);
}

bool RandomOctets(unsigned char* out, size_t count) {
  // RAND_bytes takes an int, so a larger count is refused before the cast could change it.
  return count <= INT_MAX && RAND_bytes(out, static_cast<int>(count)) == 1;
}

// Gives raw octets, not hex text; an empty result means that the calculation failed.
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
  // CRYPTO_memcmp reads the same number of octets from both sides, so the sizes have to match
  // before it runs. Only the contents are compared in constant time; a difference in length
  // returns at once.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The key, the certificate and both PEM texts are complete in memory before the first file is
// touched, so a failure up to that point leaves existing files as they were.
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
  // A first octet of 0xC3, for example, becomes 0x43. With the top bit set, DER would need a
  // leading zero octet to keep the number positive.
  serial[0] &= 0x7F;  // a positive serial number
  std::unique_ptr<BIGNUM, Freer<BIGNUM, BN_free>> number(BN_bin2bn(serial, sizeof serial, nullptr));
  const std::string san = "DNS:" + commonName;
  // The chain stops at the first step that fails. Version 2 means X.509 v3, counted from zero,
  // which extensions require. Subject and issuer are the same name, as the certificate signs
  // itself, and the signature must come last because it covers all that was set before it.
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

// The app data of the SSL_CTX and the argument of the ALPN callback point at this object. It
// therefore lives on the heap and changes hands only through its unique_ptr, which keeps its
// address.
struct CTlsContext::Impl {
  std::unique_ptr<SSL_CTX, Freer<SSL_CTX, SSL_CTX_free>> ctx;
  // A copy of the caller's function, run in the middle of a handshake on the thread that drives
  // it; whatever it refers to must stay valid as long as sessions of this context can shake hands.
  std::function<std::string(const std::string&)> fnPskKey;  // server
  std::string strProtocols;                                 // server, ALPN wire form
  std::string strPskIdentity;                               // client
  // Client as well: the raw octets of the key. When empty, no PSK is offered.
  std::string strPskKey;
};

namespace {

// Null for a client made without options, which sets no app data and installs none of the
// callbacks that would need it.
CTlsContext::Impl* ContextOf(SSL* ssl) {
  return static_cast<CTlsContext::Impl*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

// The key of the identity the client names (TLS 1.2, and TLS 1.3 with its SHA-256 suite);
// 0 refuses it.
unsigned int ServePskKey(SSL* ssl, const char* identity, unsigned char* psk, unsigned int room) {
  CTlsContext::Impl* impl = ContextOf(ssl);
  if (!impl || !impl->fnPskKey || identity == nullptr) return 0;
  const std::string key = impl->fnPskKey(identity);
  // A key that does not fit is refused whole; cut short, it could never match the client's.
  if (key.empty() || key.size() > room) return 0;
  std::memcpy(psk, key.data(), key.size());
  // Noted only once a key was found. PskIdentity still holds it back until the handshake has
  // succeeded, since only then has the client shown that it has the key.
  if (CSessionNotes* notes = NotesOf(ssl)) notes->strPskIdentity = identity;
  return static_cast<unsigned int>(key.size());
}

unsigned int OfferPskKey(SSL* ssl, const char*, char* identity, unsigned int identityRoom,
                         unsigned char* psk, unsigned int room) {
  CTlsContext::Impl* impl = ContextOf(ssl);
  // The key may fill its room exactly, but the identity needs one octet more for its terminator:
  // in a room of 10 at most 9 characters fit. Returning 0 offers no PSK.
  if (!impl || impl->strPskKey.empty() || impl->strPskKey.size() > room ||
      impl->strPskIdentity.size() >= identityRoom) {
    return 0;
  }
  std::memcpy(identity, impl->strPskIdentity.c_str(), impl->strPskIdentity.size() + 1);
  std::memcpy(psk, impl->strPskKey.data(), impl->strPskKey.size());
  return static_cast<unsigned int>(impl->strPskKey.size());
}

// The server's most preferred protocol among those the client offers; none of them ends
// the handshake with "no_application_protocol".
int SelectProtocol(SSL*, const unsigned char** out, unsigned char* outLength,
                   const unsigned char* offered, unsigned int offeredLength, void* arg) {
  // Our names form the outer loop, so our order decides. With ours "h2", "abc" and an offer of
  // "abc", "h2", the first round looks for h2, passes over abc, and picks h2 at offset 4 of the
  // offer. The result points into the client's list and is not a copy.
  const std::string& ours = static_cast<CTlsContext::Impl*>(arg)->strProtocols;
  for (size_t at = 0; at < ours.size(); at += 1 + static_cast<unsigned char>(ours[at])) {
    const std::string_view name(ours.data() + at + 1, static_cast<unsigned char>(ours[at]));
    for (unsigned int i = 0; i < offeredLength; i += 1u + offered[i]) {
      const unsigned int length = offered[i];
      // A length octet that reaches past the end of the offer stops the scan, so nothing beyond
      // the buffer is read.
      if (i + 1 + length > offeredLength) break;
      if (std::string_view(reinterpret_cast<const char*>(offered + i + 1), length) == name) {
        *out = offered + i + 1;
        *outLength = static_cast<unsigned char>(length);
        return SSL_TLSEXT_ERR_OK;
      }
    }
  }
  return SSL_TLSEXT_ERR_ALERT_FATAL;
}

// The certificate (chain) and key of the PEM files into the context; false with the
// reason in *error.
bool UseCertificateAndKey(SSL_CTX* ctx, const std::string& certificatePath,
                          const std::string& keyPath, std::string* error) {
  // The file holds our own certificate first and then any intermediates. It is loaded before the
  // key so that the key can be checked against it.
  if (SSL_CTX_use_certificate_chain_file(ctx, certificatePath.c_str()) != 1) {
    *error = TakeOpenSslErrors(("cannot read the certificate " + certificatePath).c_str());
    return false;
  }
  BioPtr keyFile(BIO_new_file(keyPath.c_str(), "r"));
  // A file that cannot be opened gives a null key too, so one check below covers a missing file
  // and unreadable contents.
  KeyPtr key(keyFile ? PEM_read_bio_PrivateKey(keyFile.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) {
    *error = TakeOpenSslErrors(("cannot read the key " + keyPath).c_str());
    return false;
  }
  // The context takes its own reference to the key, so the local owner may release its one on
  // return.
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    *error = TakeOpenSslErrors(("the key " + keyPath + " does not match the certificate").c_str());
    return false;
  }
  return true;
}

}  // namespace

CTlsContext::CTlsContext(std::unique_ptr<Impl> impl) : m_pImpl(std::move(impl)) {}
CTlsContext::~CTlsContext() = default;

// Takes the defaults for the rest: no client certificate is asked for, no PSK is taken, and ALPN
// offers are ignored.
std::unique_ptr<CTlsContext> CTlsContext::MakeServer(const std::string& certificatePath,
                                                     const std::string& keyPath,
                                                     std::string* error) {
  CTlsServerOptions options;
  options.strCertificate = certificatePath;
  options.strKey = keyPath;
  return MakeServer(options, error);
}

std::unique_ptr<CTlsContext> CTlsContext::MakeServer(const CTlsServerOptions& options,
                                                     std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->ctx.reset(SSL_CTX_new(TLS_server_method()));
  if (!impl->ctx) {
    *error = TakeOpenSslErrors("cannot make a TLS context");
    return nullptr;
  }
  SSL_CTX* ctx = impl->ctx.get();
  Harden(ctx);
  if (!UseCertificateAndKey(ctx, options.strCertificate, options.strKey, error)) return nullptr;
  // The Impl is later moved into the CTlsContext by pointer, so this address stays right after the
  // return.
  SSL_CTX_set_app_data(ctx, impl.get());
  if (options.bAskCertificate) {
    // Without a CA file no root is trusted, so every client chain is noted as failed and peers can
    // be known only by their fingerprint.
    if (!options.strCaFile.empty() &&
        SSL_CTX_load_verify_locations(ctx, options.strCaFile.c_str(), nullptr) != 1) {
      *error = TakeOpenSslErrors(("cannot read the CA file " + options.strCaFile).c_str());
      return nullptr;
    }
    // NoteChain forgives a bad chain but not a missing certificate: a client that is asked for one
    // and sends none fails the handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, NoteChain);
  }
  if (options.fnPskKey) {
    impl->fnPskKey = options.fnPskKey;
    SSL_CTX_set_psk_server_callback(ctx, ServePskKey);
    // The DHE-PSK ciphers among kPskCiphers need Diffie-Hellman parameters; this lets OpenSSL
    // choose them, and without any those ciphers could not be used.
    SSL_CTX_set_dh_auto(ctx, 1);
    SSL_CTX_set_cipher_list(ctx, (std::string(kCiphers) + kPskCiphers).c_str());
    // TLS 1.3 chooses the suite before it looks at the PSK, which is SHA-256's: a suite of
    // another hash first would pass every PSK over.
    SSL_CTX_set_ciphersuites(ctx, kPskSuites);
  }
  impl->strProtocols = AlpnWire(options.arrProtocols);
  if (!impl->strProtocols.empty()) SSL_CTX_set_alpn_select_cb(ctx, SelectProtocol, impl.get());
  if (options.bAskCertificate || options.fnPskKey) {
    // Each connection proves itself anew: none resumes a session without its
    // certificate or PSK.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_num_tickets(ctx, 0);
    // OpenSSL wants one where it verifies peers, even with nothing to resume.
    static const unsigned char kContext[] = "VyrRadius";
    SSL_CTX_set_session_id_context(ctx, kContext, sizeof kContext - 1);
  }
  return std::make_unique<CTlsContext>(std::move(impl));
}

std::unique_ptr<CTlsContext> CTlsContext::MakeClient(const CTlsClientOptions& options,
                                                     std::string* error) {
  // Starts from the plain client, so the protocol limits and the lack of a CA check hold here as
  // well; an early return frees the half-built context.
  std::unique_ptr<CTlsContext> made = MakeClient(error);
  if (!made) return nullptr;
  Impl& impl = *made->m_pImpl;
  SSL_CTX* ctx = impl.ctx.get();
  SSL_CTX_set_app_data(ctx, &impl);
  // Either path alone is enough to enter here, so a certificate given without its key is an error
  // and is not quietly left out.
  if ((!options.strCertificate.empty() || !options.strKey.empty()) &&
      !UseCertificateAndKey(ctx, options.strCertificate, options.strKey, error)) {
    return nullptr;
  }
  if (!options.strPskKey.empty()) {
    impl.strPskIdentity = options.strPskIdentity;
    impl.strPskKey = options.strPskKey;
    SSL_CTX_set_psk_client_callback(ctx, OfferPskKey);
    SSL_CTX_set_cipher_list(ctx, (std::string(kCiphers) + kPskCiphers).c_str());
  }
  const std::string wire = AlpnWire(options.arrProtocols);
  // 0 is success here.
  if (!wire.empty() &&
      SSL_CTX_set_alpn_protos(ctx, reinterpret_cast<const unsigned char*>(wire.data()),
                              static_cast<unsigned int>(wire.size())) != 0) {
    *error = TakeOpenSslErrors("cannot offer the protocols");
    return nullptr;
  }
  return made;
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
  // Stays -1 until Attach has taken a socket, and so also tells whether one was taken.
  int fd = -1;
  // The gate for sending, receiving and most queries: set by a completed handshake, cleared by
  // Close.
  bool established = false;
  CSessionNotes notes;
};

// SSL_new may fail, which a constructor here does not report; the null pointer is caught by
// Attach, so the first handshake call returns the error. The notes sit inside the heap-allocated
// Impl, so the pointer given to OpenSSL stays good.
CTlsSession::CTlsSession(const CTlsContext& context) : m_pImpl(std::make_unique<Impl>()) {
  m_pImpl->ssl.reset(SSL_new(context.m_pImpl->ctx.get()));
  if (m_pImpl->ssl) SSL_set_app_data(m_pImpl->ssl.get(), &m_pImpl->notes);
}

CTlsSession::~CTlsSession() = default;

template <typename Call>
int CTlsSession::Drive(Call call, int timeoutMs, const char* what) {
  using Clock = std::chrono::steady_clock;
  // One deadline covers all the waits of a call. With a limit of 1000 ms, a first wait that ends
  // after 300 leaves at most 700 for the next.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  m_bTimedOut = false;
  for (;;) {
    // SSL_get_error looks at this thread's error queue as well as at the result, so a leftover
    // entry could turn a plain wait into a failure.
    ERR_clear_error();
    int result = call();
    if (result > 0) return result;
    int reason = SSL_get_error(m_pImpl->ssl.get(), result);
    short events = 0;
    // What to wait for follows from OpenSSL's reason and not from the kind of call: a read may
    // have to send first, and a write may have to receive.
    if (reason == SSL_ERROR_WANT_READ) {
      events = POLLIN;
    } else if (reason == SSL_ERROR_WANT_WRITE) {
      events = POLLOUT;
    } else if (reason == SSL_ERROR_ZERO_RETURN) {
      // The peer has sent its close_notify. Receive passes this 0 on as the end of the session,
      // while Send and Handshake treat it as a failure.
      return 0;
    } else {
      m_strError = TakeOpenSslErrors(what);
      if (reason == SSL_ERROR_SYSCALL && errno != 0) m_strError += ": " + ErrnoText(errno);
      return -1;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Checked after the try, so a limit of 0 still makes one attempt. Less than a whole
    // millisecond left counts as nothing left.
    if (left.count() <= 0) {
      m_bTimedOut = true;
      m_strError = std::string(what) + ": no answer in time";
      return -1;
    }
    pollfd pfd{m_pImpl->fd, events, 0};
    // A wait that ran out and one that a signal interrupted both go round again: the call gets
    // another try, and the check above then ends the loop.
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
  // The flag belongs to the open socket and not to the session, so the caller's socket remains
  // non-blocking after the session is gone.
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}
}  // namespace

bool CTlsSession::Attach(CSocket& sock) {
  // AcceptStep comes through here on every step, and only the first one sets the socket up; a
  // different socket passed later is not looked at.
  if (m_pImpl->fd >= 0) return true;
  m_pImpl->fd = sock.Fd();
  const BIO_METHOD* method = SocketBioMethod();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (!m_pImpl->ssl || bio == nullptr || !MakeNonBlocking(m_pImpl->fd)) {
    // The SSL object does not own the BIO yet, so it has to be freed here; BIO_free accepts null.
    BIO_free(bio);
    m_strError = TakeOpenSslErrors("cannot start TLS");
    return false;
  }
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised, so the
  // descriptor and the mark are set before the SSL object gets it.
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(m_pImpl->fd)));
  BIO_set_init(bio, 1);
  // The same BIO serves both directions, and the SSL object takes over its one reference and frees
  // it.
  SSL_set_bio(m_pImpl->ssl.get(), bio, bio);
  // Whatever the socket holds is taken in one read, not a header and a body apiece; every
  // reader drains the session until it would block, so nothing waits unseen in its buffer.
  SSL_set_read_ahead(m_pImpl->ssl.get(), 1);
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
  // Makes a further step after success harmless, so a loop need not remember which sessions are
  // done.
  if (m_pImpl->established) return 1;
  if (!Attach(sock)) return -1;
  ERR_clear_error();
  int result = SSL_accept(m_pImpl->ssl.get());
  if (result > 0) {
    m_pImpl->established = true;
    return 1;
  }
  int reason = SSL_get_error(m_pImpl->ssl.get(), result);
  // The SSL object keeps the state of the handshake, so the next call goes on from where this one
  // stopped. There is no time limit in here; the calling loop has to set its own.
  if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) return 0;
  m_strError = TakeOpenSslErrors("TLS handshake failed");
  return -1;
}

long CTlsSession::ReceiveNow(void* buf, size_t len) {
  if (!m_pImpl->established) return -1;
  ERR_clear_error();
  // SSL_read takes an int. A larger buffer is simply filled only in part, which a single receive
  // may do anyway.
  int piece = static_cast<int>(std::min<size_t>(len, INT_MAX));
  int result = SSL_read(m_pImpl->ssl.get(), buf, piece);
  if (result > 0) return result;
  int reason = SSL_get_error(m_pImpl->ssl.get(), result);
  if (reason == SSL_ERROR_WANT_READ || reason == SSL_ERROR_WANT_WRITE) return kWouldBlock;
  // Only a proper close_notify gives 0. A connection that just ends falls through and is a
  // failure, so a stream that was cut off is not taken for a complete one.
  if (reason == SSL_ERROR_ZERO_RETURN) return 0;
  m_strError = TakeOpenSslErrors("TLS receive failed");
  return -1;
}

long CTlsSession::Send(const void* data, size_t len, int timeoutMs) {
  if (!m_pImpl->established) return -1;
  const auto* octets = static_cast<const unsigned char*>(data);
  size_t sent = 0;
  while (sent < len) {
    // SSL_write takes an int as well, so 3221225472 octets go as 2147483647 and then 1073741825.
    // The time limit applies to each piece anew, and a length of 0 returns 0 without any call.
    size_t piece = std::min<size_t>(len - sent, INT_MAX);
    // A write that has to wait must be repeated with the same buffer and length. That holds here,
    // because sent moves on only after Drive has returned. After -1, part of the data may already
    // have gone out.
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
  // The read is tried before any wait, so octets that are already decrypted come back at once even
  // when the socket itself is silent.
  return Drive([&] { return SSL_read(m_pImpl->ssl.get(), buf, piece); }, timeoutMs,
               "TLS receive failed");
}

void CTlsSession::Close() {
  if (!m_pImpl->established) return;
  // Cleared before the goodbye: later sends and receives fail, and a second Close does nothing.
  m_pImpl->established = false;
  // One try: a peer that went away needs no goodbye.
  SSL_shutdown(m_pImpl->ssl.get());
  ERR_clear_error();
}

// SSL_get1_peer_certificate hands out a reference of its own, which the local owner releases. A
// peer without a certificate gives null and so an empty text.
std::string CTlsSession::PeerFingerprint() const {
  if (!m_pImpl->ssl) return {};
  X509Ptr cert(SSL_get1_peer_certificate(m_pImpl->ssl.get()));
  return DigestText(cert.get());
}

// Lists the common names first and then the DNS names, without removing repeats: a certificate
// from MakeSelfSignedCertificate for "srv" gives "srv" twice.
std::vector<std::string> CTlsSession::PeerNames() const {
  std::vector<std::string> names;
  if (!m_pImpl->ssl) return names;
  X509Ptr cert(SSL_get1_peer_certificate(m_pImpl->ssl.get()));
  if (!cert) return names;
  // A name with a zero octet in it names something else than it shows: left out.
  const auto add = [&names](const ASN1_STRING* text) {
    if (text == nullptr) return;
    // The octets are taken as they stand in the certificate, with no conversion of their encoding,
    // and by length, since the string may hold zero octets.
    const std::string name(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                           static_cast<size_t>(ASN1_STRING_length(text)));
    if (!name.empty() && name.find('\0') == std::string::npos) names.push_back(name);
  };
  const X509_NAME* subject = X509_get_subject_name(cert.get());
  // A subject may have several common names. Each search starts after the index it is given, so -1
  // begins at the front and a negative result ends the loop.
  for (int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); at >= 0;
       at = X509_NAME_get_index_by_NID(subject, NID_commonName, at)) {
    add(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
  }
  std::unique_ptr<GENERAL_NAMES, Freer<GENERAL_NAMES, GENERAL_NAMES_free>> alternatives(
      static_cast<GENERAL_NAMES*>(
          X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
  // The list is null when the certificate has no such extension, which the condition tests on each
  // round. Entries of other kinds, such as IP addresses, are passed over below.
  for (int i = 0; alternatives && i < sk_GENERAL_NAME_num(alternatives.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(alternatives.get(), i);
    if (name->type == GEN_DNS) add(name->d.dNSName);
  }
  ERR_clear_error();
  return names;
}

bool CTlsSession::PeerChainVerified() const {
  if (!m_pImpl->ssl || !m_pImpl->established || m_pImpl->notes.bChainFailed) return false;
  X509Ptr cert(SSL_get1_peer_certificate(m_pImpl->ssl.get()));
  // The verify result is also X509_V_OK when the peer sent no certificate at all, as with a PSK,
  // so the certificate itself must be there too.
  return cert && SSL_get_verify_result(m_pImpl->ssl.get()) == X509_V_OK;
}

std::string CTlsSession::PskIdentity() const {
  return m_pImpl->established ? m_pImpl->notes.strPskIdentity : std::string();
}

std::string CTlsSession::Protocol() const {
  if (!m_pImpl->ssl || !m_pImpl->established) return {};
  const unsigned char* name = nullptr;
  unsigned int length = 0;
  SSL_get0_alpn_selected(m_pImpl->ssl.get(), &name, &length);
  // The name lies in the session's memory and has no terminator, so it is copied out by its
  // length.
  return name ? std::string(reinterpret_cast<const char*>(name), length) : std::string();
}

std::string CTlsSession::Version() const {
  return m_pImpl->ssl && m_pImpl->established ? SSL_get_version(m_pImpl->ssl.get()) : std::string();
}

bool CTlsSession::ExportKeyingMaterial(const std::string& label, unsigned char* out,
                                       size_t len) const {
  // No context value is used, and the other end must do the same: in TLS 1.2 an absent context and
  // an empty one give different octets.
  return m_pImpl->established &&
         SSL_export_keying_material(m_pImpl->ssl.get(), out, len, label.data(), label.size(),
                                    nullptr, 0, 0) == 1;
}

}  // namespace vyr
