#include "server/users/UserStore.h"

#include "server/users/OdbcUserStore.h"
#include "server/users/TextUserStore.h"

namespace vyr {

std::unique_ptr<CUserStore> MakeUserStore(TablesPtr tables) {
  const StringTable& config = tables->ConfigTable;
  // Compared exactly: "odbc" chooses the text files.
  if (Lookup(config, "UserOption") == "ODBC") {
    return std::make_unique<COdbcUserStore>(std::move(tables));
  }
  return std::make_unique<CTextUserStore>(Lookup(config, "UserPath"));
}

}  // namespace vyr
