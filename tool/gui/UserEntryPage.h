// The "Add/Edit/Remove" page: one user record at a time, the status line the only feedback.
#pragma once

#include "tool/core/UserCommands.h"
#include "tool/gui/PropertySheet.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace vyr {

class CUserEntry : public CPropertyPage {
  Q_OBJECT

 public:
  explicit CUserEntry(QWidget* parent = nullptr);

  void OnAddUpdate();
  void OnEditView();
  // Asks first, then removes the record.
  void OnRemove();
  // Fetches the record of that user into the fields, as "&Edit/View" does.
  void OpenUser(const QString& name);

 signals:
  // An add or a removal was sent: the list of users may have changed.
  void RecordsChanged();

 protected:
  void CreateControls() override;
  void OnInitDialog() override;
  // Enter in the user name field fetches the record instead of closing the sheet.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TransferFromControls();
  void TransferToControls();
  // One command off the window's thread, between the transfers.
  void Run(void (CUserCommands::*command)(CAdminLink&));
  // A write refused because the record changed since it was read (or the user it found
  // missing was added meanwhile): fetches it again, shows what changed (or the record added)
  // and, confirmed, writes the page's record over the record as it is now.
  void OnChangedSinceRead();

  CUserCommands m_commands;
  QLineEdit* m_pUserName = nullptr;
  QLineEdit* m_pPassword = nullptr;
  QPlainTextEdit* m_pAttributes = nullptr;
  QLabel* m_pStatus = nullptr;
};

}  // namespace vyr
