// The "User List" page: the names of the server's users, found by how they begin, from
// which one is opened on the "Add/Edit/Remove" page.
#pragma once

#include <QString>
#include <QTimer>

#include "tool/gui/PropertySheet.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace vyr {

class CUserList : public CPropertyPage {
  Q_OBJECT

 public:
  explicit CUserList(QWidget* parent = nullptr);

  // Asks the server again for the names that begin with what the search field holds.
  void OnRefresh();
  // Opens the selected user on the "Add/Edit/Remove" page.
  void OnOpen();
  // The user records were changed elsewhere: the list is asked again when it is next shown.
  void MarkStale() { m_bStale = true; }

 signals:
  void OpenUser(const QString& name);

 protected:
  void CreateControls() override;
  void OnInitDialog() override;
  void showEvent(QShowEvent* event) override;
  // A list typed for and not yet asked is asked when the page is shown again.
  void hideEvent(QHideEvent* event) override;
  // Enter in the search field lists at once, in the list it opens the user; neither closes
  // the sheet.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void UpdateOpenButton();

  QLineEdit* m_pPrefix = nullptr;
  QPushButton* m_pRefresh = nullptr;
  QListWidget* m_pUsers = nullptr;
  QLabel* m_pListStatus = nullptr;
  QPushButton* m_pOpen = nullptr;
  // Typing lists once the typing pauses, not at every key.
  QTimer m_typing;
  bool m_bStale = false;
};

}  // namespace vyr
