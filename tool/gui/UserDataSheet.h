// The user tools sheet: "Add/Edit/Remove", "Query Account Summary" and "User List", from
// which a user is opened on the first page. Its OK, Cancel and Apply change nothing on the
// server.
#pragma once

#include "tool/gui/PropertySheet.h"

namespace vyr {

class CUserEntry;
class CSumQuery;
class CUserList;

class CUserData : public CPropertySheet {
  Q_OBJECT

 public:
  explicit CUserData(QWidget* parent = nullptr);

 private:
  CUserEntry* m_pUserEntry;
  CSumQuery* m_pSumQuery;
  CUserList* m_pUserList;
};

}  // namespace vyr
