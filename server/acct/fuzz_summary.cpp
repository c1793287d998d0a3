// The summary query over an arbitrary request (first line) and summary file (the rest).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Files.h"
#include "server/acct/SummaryQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char tmpl[] = "/tmp/vyr-fuzz-summary-XXXXXX";
    int fd = ::mkstemp(tmpl);
    if (fd >= 0) ::close(fd);
    return std::string(tmpl);
  }();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t lf = input.find('\n');
  const std::string request = input.substr(0, lf);
  const std::string file = lf == std::string::npos ? std::string() : input.substr(lf + 1);
  if (!vyr::WriteWholeFile(path, file)) std::abort();

  const vyr::CSummaryRequest parsed = vyr::ParseSummaryRequest(request);
  const std::string key = vyr::SummaryMatchKey(parsed);
  vyr::SummaryFileName("/nonexistent", ".log", parsed);
  vyr::ReadUserSummary(path, key, [&key](const std::string& line) {
    // Every line sent names the user between two ";" and ends with one LF.
    if (line.empty() || line.back() != '\n' || line.find(key) == std::string::npos) std::abort();
  });
  return 0;
}
