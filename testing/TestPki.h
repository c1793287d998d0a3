// Certificates for the tests of TLS peers, made with the openssl command in a folder: a
// CA, certificates it signs (valid, or expired), and self-signed ones.
#pragma once

#include <string>

namespace vyr::testing {

class CTestPki {
 public:
  // Makes the CA (CN "VyrRadius Test CA") in the folder, which must exist.
  explicit CTestPki(std::string folder);
  bool Made() const { return m_bMade; }

  // A key and certificate "<file>.key" and "<file>.crt", subject CN `name` and, when
  // given, the DNS subject alternative name `alternative`; signed by the CA and valid for
  // `days` days (a negative number: expired since), or self-signed. True when made.
  bool Make(const std::string& file, const std::string& name, int days, bool selfSigned = false,
            const std::string& alternative = "");

  std::string Ca() const { return m_strFolder + "/ca.crt"; }
  std::string Certificate(const std::string& file) const {
    return m_strFolder + "/" + file + ".crt";
  }
  std::string Key(const std::string& file) const { return m_strFolder + "/" + file + ".key"; }

 private:
  std::string m_strFolder;
  bool m_bMade = false;
};

}  // namespace vyr::testing
