/*
 * Keeps one process-wide snapshot pointer behind a mutex; a reader's copied shared_ptr keeps its
 * tables alive after a later publish replaces them.
 */
#include "server/config/Tables.h"

#include <mutex>

namespace vyr {

namespace {
std::mutex g_tablesMutex;
TablesPtr& Published() {
  static TablesPtr tables = std::make_shared<const CServerTables>();
  return tables;
}
}  // namespace

TablesPtr CurrentTables() {
  std::lock_guard<std::mutex> lock(g_tablesMutex);
  return Published();
}

void PublishTables(TablesPtr tables) {
  std::lock_guard<std::mutex> lock(g_tablesMutex);
  Published() = std::move(tables);
}

}  // namespace vyr
