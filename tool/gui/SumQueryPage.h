// The "Query Account Summary" page: one user's sessions of a month with a total row.
#pragma once

#include "tool/core/SummaryTable.h"
#include "tool/gui/PropertySheet.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace vyr {

class CSumQuery : public CPropertyPage {
  Q_OBJECT

 public:
  explicit CSumQuery(QWidget* parent = nullptr);

  void OnSearch();
  // Widens each column to its contents (and heading), at least 75 pixels.
  void AutoSizeColumns();
  // Puts the selected rows (all rows when none is selected) on the clipboard with the
  // headings, cells separated by tabs.
  void CopyRows();

 protected:
  void CreateControls() override;
  void OnInitDialog() override;
  // Enter anywhere on the page runs the search and goes no further.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ShowRows();

  CSummaryTable m_table;
  QLineEdit* m_pUserName = nullptr;
  QComboBox* m_pMonth = nullptr;
  QComboBox* m_pYear = nullptr;
  QPushButton* m_pSearch = nullptr;
  QTreeWidget* m_pResults = nullptr;
};

}  // namespace vyr
