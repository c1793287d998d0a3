/*
 * Builds a small certificate authority in a folder by running the openssl command. The constructor
 * makes the self-signed CA first, because later calls of Make sign with its key and certificate.
 * Files are found again by name alone: Key and Certificate derive the paths that Make writes to.
 */
#include "testing/TestPki.h"

#include <utility>
#include <vector>

#include "testing/TestSupport.h"

namespace vyr::testing {

namespace {

// Success is judged by the exit code alone; the command's output is dropped.
bool Openssl(const std::vector<std::string>& args) {
  const CRunResult run = RunProgram("/usr/bin/openssl", args);
  return run.exitCode == 0;
}

}  // namespace

CTestPki::CTestPki(std::string folder) : m_strFolder(std::move(folder)) {
  m_bMade = Make("ca", "VyrRadius Test CA", 30, true);
}

bool CTestPki::Make(const std::string& file, const std::string& name, int days, bool selfSigned,
                    const std::string& alternative) {
  const std::string key = Key(file);
  const std::string certificate = Certificate(file);
  const std::string extensions = m_strFolder + "/" + file + ".ext";
  // The file name "ca" is what selects CA:TRUE. The signing command reads its extensions from this
  // file, while the self-signed path passes the same ones with -addext.
  WriteFile(extensions,
            (file == "ca" ? "basicConstraints=critical,CA:TRUE\n"
                          : "basicConstraints=critical,CA:FALSE\n") +
                (alternative.empty() ? "" : "subjectAltName=DNS:" + alternative + "\n"));
  std::vector<std::string> request{"req",    "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                   "-nodes", "-keyout", key,  "-subj",    "/CN=" + name};
  if (selfSigned) {
    request.insert(request.end(),
                   {"-x509", "-days", std::to_string(days), "-out", certificate, "-addext",
                    file == "ca" ? "basicConstraints=critical,CA:TRUE"
                                 : "basicConstraints=critical,CA:FALSE"});
    if (!alternative.empty())
      request.insert(request.end(), {"-addext", "subjectAltName=DNS:" + alternative});
    return Openssl(request);
  }
  const std::string csr = m_strFolder + "/" + file + ".csr";
  request.insert(request.end(), {"-out", csr});
  // Signing takes two commands, and && skips the second when the request could not be made.
  // -CAcreateserial lets openssl make the CA's serial file when there is none yet.
  return Openssl(request) &&
         Openssl({"x509", "-req", "-in", csr, "-CA", Ca(), "-CAkey", Key("ca"), "-CAcreateserial",
                  "-days", std::to_string(days), "-extfile", extensions, "-out", certificate});
}

}  // namespace vyr::testing
