// The user tools sheet: "Add/Edit/Remove" and "Query Account Summary". Its OK, Cancel and
// Apply change nothing on the server.
#pragma once

#include "tool/gui/PropertySheet.h"

namespace vyr {

class CUserEntry;
class CSumQuery;

class CUserData : public CPropertySheet {
  Q_OBJECT

 public:
  explicit CUserData(QWidget* parent = nullptr);

 private:
  CUserEntry* m_pUserEntry;
  CSumQuery* m_pSumQuery;
};

}  // namespace vyr
