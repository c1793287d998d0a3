/*
 * Puts the user entry page first and the summary page second; that order gives the tab numbers 0
 * and 1.
 */
#include "tool/gui/UserDataSheet.h"

#include "tool/gui/SumQueryPage.h"
#include "tool/gui/UserEntryPage.h"

namespace vyr {

CUserData::CUserData(QWidget* parent)
    : CPropertySheet(tr("VyrRadius User Tools"), parent),
      m_pUserEntry(new CUserEntry(this)),
      m_pSumQuery(new CSumQuery(this)) {
  setObjectName("userData");
  AddPage(m_pUserEntry);
  AddPage(m_pSumQuery);
  resize(760, 520);
}

}  // namespace vyr
