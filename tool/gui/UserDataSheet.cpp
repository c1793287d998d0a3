/*
 * Builds the user sheet and joins its pages: a name opened in the list is fetched on the entry
 * page, and a change made there marks the list stale.
 */
#include "tool/gui/UserDataSheet.h"

#include <QTabWidget>

#include "tool/gui/SumQueryPage.h"
#include "tool/gui/UserEntryPage.h"
#include "tool/gui/UserListPage.h"

namespace vyr {

CUserData::CUserData(QWidget* parent)
    : CPropertySheet(tr("VyrRadius User Tools"), parent),
      m_pUserEntry(new CUserEntry(this)),
      m_pSumQuery(new CSumQuery(this)),
      m_pUserList(new CUserList(this)) {
  setObjectName("userData");
  // The order of these calls is the tab order.
  AddPage(m_pUserEntry);
  AddPage(m_pSumQuery);
  AddPage(m_pUserList);
  connect(m_pUserList, &CUserList::OpenUser, this, [this](const QString& name) {
    findChild<QTabWidget*>("tabs")->setCurrentWidget(m_pUserEntry);
    m_pUserEntry->OpenUser(name);
  });
  connect(m_pUserEntry, &CUserEntry::RecordsChanged, m_pUserList, &CUserList::MarkStale);
  resize(760, 520);
}

}  // namespace vyr
