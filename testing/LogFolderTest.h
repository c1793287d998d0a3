// A fixture for the tests of the log writers: a temporary log folder, the system-log
// records written while a test runs, and the echo switches put back after it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/StringTable.h"
#include "platform/SystemLog.h"
#include "server/core/Output.h"
#include "testing/TestSupport.h"

namespace vyr::testing {

class CLogFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::is_directory(m_dir));
    SetSystemLogSink([this](const SystemLogRecord& r) { m_records.push_back(r); });
  }
  void TearDown() override {
    SetSystemLogSink({});
    ShowAuth = false;
    ShowAcct = false;
  }

  // Logs in the temporary folder with the extension ".log".
  StringTable LogConfig() const { return {{"LogFilePath", m_dir}, {"LogExtension", ".log"}}; }

  CTempDir m_temp;
  const std::string m_dir = m_temp.Path();
  std::vector<SystemLogRecord> m_records;
};

}  // namespace vyr::testing
