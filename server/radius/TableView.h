// What a listener works out from one published set of tables: the dictionary's index and
// the parts of the log file names. It is built once when CurrentTables() hands out a new
// set and stays as it is while that set is in force; it holds the set, so everything it
// points into lives as long as it does.
#pragma once

#include <string>
#include <string_view>

#include "server/config/Tables.h"
#include "server/radius/AttributeCodec.h"

namespace vyr {

class CTableView {
 public:
  explicit CTableView(TablesPtr tables);
  CTableView(const CTableView&) = delete;
  CTableView& operator=(const CTableView&) = delete;

  const TablesPtr& Set() const { return m_pTables; }
  const StringTable& Config() const { return m_pTables->ConfigTable; }
  const StringTable& ClientSecrets() const { return m_pTables->ClientSecrets; }
  const CClientIndex& ClientIndex() const { return m_pTables->ClientIndex; }
  const CDictionary& Dictionary() const { return m_pTables->Dictionary; }
  const CAttributeIndex& Index() const { return m_index; }
  // LogFilePath, the prefix ("/Auth"), the date stamp and LogExtension.
  std::string LogFileName(std::string_view prefix, std::string_view stamp) const;

 private:
  TablesPtr m_pTables;
  CAttributeIndex m_index;
  std::string m_strLogFilePath;
  std::string m_strLogExtension;
};

}  // namespace vyr
