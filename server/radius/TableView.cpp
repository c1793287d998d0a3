/*
 * Joins log file names from the path and extension copied out of the table set at construction.
 */
#include "server/radius/TableView.h"

#include <utility>

namespace vyr {

// m_pTables must stay declared first, because the later members are initialised through it.
CTableView::CTableView(TablesPtr tables)
    : m_pTables(std::move(tables)),
      m_index(m_pTables->Dictionary),
      m_strLogFilePath(Lookup(m_pTables->ConfigTable, "LogFilePath")),
      m_strLogExtension(Lookup(m_pTables->ConfigTable, "LogExtension")) {}

std::string CTableView::LogFileName(std::string_view prefix, std::string_view stamp) const {
  std::string name;
  name.reserve(m_strLogFilePath.size() + prefix.size() + stamp.size() + m_strLogExtension.size());
  // The parts are joined as they stand, with no separator added.
  name += m_strLogFilePath;
  name += prefix;
  name += stamp;
  name += m_strLogExtension;
  return name;
}

}  // namespace vyr
