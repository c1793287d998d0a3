// The key file backend: a random 256-bit key in a file only its owner can read, and
// AES-256-GCM through OpenSSL.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/SecretStore.h"
#include "platform/UniqueFd.h"

namespace vyr {

namespace {

constexpr size_t kKeySize = 32;
// A sealed value begins with the nonce and ends with the tag, so a change to either size makes
// values sealed earlier unreadable.
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// One read may return fewer octets than asked, so this loops until len are in. End of file before
// that counts as failure, with buf partly filled.
bool ReadExactly(int fd, unsigned char* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::read(fd, buf + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool WriteExactly(int fd, const unsigned char* buf, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::write(fd, buf + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The key file must belong to this user and be closed to everyone else: a key that others
// could have read protects nothing.
bool ReadKey(const std::string& path, unsigned char key[kKeySize]) {
  // O_NOFOLLOW fails the open when the last part of the path is a symbolic link. The checks below
  // use fstat on the descriptor, so they describe the very file the key is read from.
  CUniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.Get() < 0) return false;
  struct stat st {};
  // The mask 077 picks out the group and other bits: mode 0600 leaves 0 and passes, 0640 leaves
  // 040 and is refused. The exact size rules out a truncated key.
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid() ||
      (st.st_mode & 077) != 0 || st.st_size != static_cast<off_t>(kKeySize)) {
    return false;
  }
  return ReadExactly(fd.Get(), key, kKeySize);
}

bool CreateKey(const std::string& path, unsigned char key[kKeySize]) {
  std::string::size_type slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    // Only the last folder is made here; its parents are the user's configuration folders.
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  }
  if (RAND_bytes(key, static_cast<int>(kKeySize)) != 1) return false;
  // O_EXCL makes this fail when another process has created the file since the check in
  // LoadOrCreateKey, so its key is never overwritten. Mode 0600 is what ReadKey accepts later.
  CUniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.Get() < 0) return false;
  // The key has to reach the disk before anything is sealed with it. A partly written file is
  // removed, since LoadOrCreateKey would otherwise find it unfit and refuse every later call.
  if (!WriteExactly(fd.Get(), key, kKeySize) || ::fsync(fd.Get()) != 0) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

// Used for sealing only. A new key in place of an unfit file would leave values sealed under the
// old one unreadable, so that case fails instead.
bool LoadOrCreateKey(const std::string& path, unsigned char key[kKeySize]) {
  if (ReadKey(path, key)) return true;
  if (::access(path.c_str(), F_OK) == 0) return false;  // there, but unfit: never replaced
  return CreateKey(path, key);
}

std::string EncodeBase64(const unsigned char* data, size_t len) {
  // Every 3 octets, or part of 3, become 4 characters, and EVP_EncodeBlock adds a terminating
  // zero: 37 octets need 4 * 13 + 1 = 53. The resize drops the zero.
  std::string out(4 * ((len + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(len));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

// Reverses EncodeBase64 and leaves *out alone on failure. For 52 characters ending in "==",
// EVP_DecodeBlock reports 39 octets, and taking off the two padding signs gives 37.
bool DecodeBase64(const std::string& text, std::string* out) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::string buf(3 * text.size() / 4 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                          reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return false;
  size_t len = static_cast<size_t>(n);
  // EVP_DecodeBlock counts the padding as zero octets.
  if (text[text.size() - 1] == '=') --len;
  if (text[text.size() - 2] == '=') --len;
  buf.resize(len);
  *out = std::move(buf);
  return true;
}

}  // namespace

bool KeyFileSeal(const std::string& keyFile, const std::string& plain, std::string* sealed) {
  unsigned char key[kKeySize];
  if (!LoadOrCreateKey(keyFile, key)) return false;
  // Nonce, ciphertext and tag lie side by side in one buffer. GCM ciphertext is as long as the
  // plain text, so 9 octets of text take 12 + 9 + 16 = 37.
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(out.data());
  unsigned char* cipher = nonce + kNonceSize;
  unsigned char* tag = cipher + plain.size();
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The chain stops at the first failing step. The nonce must be fresh for each call, because GCM
  // loses its protection when one repeats under the same key, and the tag exists only after
  // EVP_EncryptFinal_ex.
  bool ok =
      ctx != nullptr && RAND_bytes(nonce, static_cast<int>(kNonceSize)) == 1 &&
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
      EVP_EncryptUpdate(ctx.get(), cipher, &len,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx.get(), cipher + len, &len) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) == 1;
  // Runs whether or not the encryption worked. Unlike a plain memset, this call is not optimized
  // away.
  OPENSSL_cleanse(key, sizeof key);
  if (!ok) return false;
  *sealed = EncodeBase64(nonce, out.size());
  return true;
}

bool KeyFileOpen(const std::string& keyFile, const std::string& sealed, std::string* plain) {
  std::string raw;
  // Even an empty text seals to 28 octets, nonce and tag, so anything shorter is refused before
  // cipherLen below could wrap around.
  if (!DecodeBase64(sealed, &raw) || raw.size() < kNonceSize + kTagSize) return false;
  unsigned char key[kKeySize];
  // ReadKey rather than LoadOrCreateKey: a newly made key could not open an existing value.
  if (!ReadKey(keyFile, key)) return false;
  auto* nonce = reinterpret_cast<unsigned char*>(raw.data());
  unsigned char* cipher = nonce + kNonceSize;
  size_t cipherLen = raw.size() - kNonceSize - kTagSize;
  unsigned char* tag = cipher + cipherLen;
  std::string out(cipherLen, '\0');
  auto* dest = reinterpret_cast<unsigned char*>(out.data());
  CipherContext ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // The tag has to be set before EVP_DecryptFinal_ex, which compares it and fails on a wrong key
  // or altered data.
  bool ok =
      ctx != nullptr &&
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key, nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), dest, &len, cipher, static_cast<int>(cipherLen)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), dest + len, &len) == 1;
  OPENSSL_cleanse(key, sizeof key);
  // EVP_DecryptUpdate has already written text that was not yet verified, so *plain is set only
  // once the tag has matched.
  if (!ok) return false;
  *plain = std::move(out);
  return true;
}

}  // namespace vyr
