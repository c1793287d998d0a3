/*
 * Lets an administrator store, fetch and remove one user record. The command object holds the
 * record and its status; the widgets are only a view of it. Each button goes through one routine
 * that copies the fields into the commands, runs a command away from the GUI thread and copies the
 * result back. A store refused because the record changed on the server since it was read leads to
 * a second fetch and a question before anything is written over it.
 */
#include "tool/gui/UserEntryPage.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "tool/core/HostSettings.h"
#include "tool/gui/Exchange.h"
#include "tool/gui/MessageBoxes.h"
#include "tool/gui/SecretToggle.h"

namespace vyr {

namespace {

// The record keeps CR LF between lines; the field shows them as line breaks.
QString ForDisplay(const std::string& text) {
  return QString::fromStdString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

std::string FromDisplay(const QString& text) {
  // The text field separates its lines with a bare line feed, so "a\nb" becomes "a\r\nb" and no
  // carriage return is doubled.
  return QString(text).replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toStdString();
}

}  // namespace

CUserEntry::CUserEntry(QWidget* parent) : CPropertyPage(tr("Add/Edit/Remove"), parent) {}

void CUserEntry::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(
      new QLabel(tr("Use the functions below to ADD, EDIT, or REMOVE User records."), this));
  auto* note = new QLabel(tr("NOTE:  Setting a user's password to 'update' will allow the user "
                             "to change his password on the next login."),
                          this);
  note->setWordWrap(true);
  layout->addWidget(note);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(tr("Username:"), this), 0, 0);
  m_pUserName = new QLineEdit(this);
  m_pUserName->setObjectName("userName");
  m_pUserName->setMinimumWidth(160);
  grid->addWidget(m_pUserName, 0, 1);
  grid->addWidget(new QLabel(tr("Password:"), this), 1, 0);
  m_pPassword = new QLineEdit(this);
  m_pPassword->setObjectName("password");
  m_pPassword->setEchoMode(QLineEdit::Password);
  AddShowToggle(m_pPassword);
  grid->addWidget(m_pPassword, 1, 1);
  grid->addWidget(new QLabel(tr("Attributes:"), this), 2, 0, Qt::AlignTop);
  m_pAttributes = new QPlainTextEdit(this);
  m_pAttributes->setObjectName("attributes");
  // Tab moves on to the next control instead of putting a tab character into the attributes.
  m_pAttributes->setTabChangesFocus(true);
  // The field spans rows 2 and 3, so the buttons can end at row 2 and the help text can sit beside
  // its lower part.
  grid->addWidget(m_pAttributes, 2, 1, 2, 1);

  auto* buttons = new QVBoxLayout;
  auto addButton = [this, buttons](const char* name, const QString& text,
                                   void (CUserEntry::*handler)()) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    // A push button in a dialog is otherwise a candidate for Enter, which could then store or
    // remove a record unasked.
    button->setAutoDefault(false);
    buttons->addWidget(button);
    connect(button, &QPushButton::clicked, this, handler);
  };
  addButton("addUpdate", tr("&Add/Update"), &CUserEntry::OnAddUpdate);
  addButton("remove", tr("&Remove"), &CUserEntry::OnRemove);
  addButton("editView", tr("&Edit/View"), &CUserEntry::OnEditView);
  buttons->addStretch();
  grid->addLayout(buttons, 0, 2, 3, 1);
  auto* example = new QLabel(
      ForDisplay("Attributes are to be entered and separated by carriage returns.\r\n\r\nFor "
                 "Example:\r\nAscend-Idle-Limit=0\r\nFramed-IP-Address=1.1.1.1"),
      this);
  example->setObjectName("attributesHelp");
  grid->addWidget(example, 3, 2, Qt::AlignBottom);
  layout->addLayout(grid, 1);

  // The status line wraps: every word of a long message shows.
  m_pStatus = NewStatusLine(this, "status");
  layout->addWidget(m_pStatus);

  m_pUserName->installEventFilter(this);
}

void CUserEntry::OnInitDialog() {
  // The commands get their starting values first, since the fields are filled from them.
  m_commands.InitPage();
  TransferToControls();
}

bool CUserEntry::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_pUserName && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Qt reports the main key as Return and the one on the keypad as Enter. Returning true ends
    // the event here, so it cannot reach the sheet's default button.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      OnEditView();
      return true;
    }
  }
  return CPropertyPage::eventFilter(watched, event);
}

void CUserEntry::TransferFromControls() {
  m_commands.m_strUserName = m_pUserName->text().toStdString();
  m_commands.m_strPassword = m_pPassword->text().toStdString();
  m_commands.m_strAttributes = FromDisplay(m_pAttributes->toPlainText());
}

void CUserEntry::TransferToControls() {
  m_pUserName->setText(QString::fromStdString(m_commands.m_strUserName));
  m_pPassword->setText(QString::fromStdString(m_commands.m_strPassword));
  m_pAttributes->setPlainText(ForDisplay(m_commands.m_strAttributes));
  m_pStatus->setText(QString::fromStdString(m_commands.m_strStatus));
}

void CUserEntry::Run(void (CUserCommands::*command)(CAdminLink&)) {
  // The fields are read before the command starts, because widgets may be used only on the GUI
  // thread.
  TransferFromControls();
  CAdminLink link = HostLink();
  // Cleared for each run, so that a silent server in an earlier run is not reported again.
  m_commands.m_bSilent = false;
  // The command uses the local link by reference, so it must have ended before this call returns;
  // the lines below also read its results.
  RunOffThread([&] { (m_commands.*command)(link); });
  if (m_commands.m_bSilent) m_commands.m_strStatus = SilenceText(link.Target());
  TransferToControls();
}

void CUserEntry::OnAddUpdate() {
  Run(&CUserCommands::AddUpdate);
  if (m_commands.ChangedSinceRead()) OnChangedSinceRead();
  // Sent whatever the outcome, and after the question about a changed record is settled, so the
  // user list may be marked stale without need but not too early.
  emit RecordsChanged();
}

void CUserEntry::OnChangedSinceRead() {
  // Kept before the second fetch, which sets a status of its own; both texts are needed if that
  // fetch fails.
  const QString refusal = QString::fromStdString(m_commands.m_strStatus);
  const QString name = QString::fromStdString(m_commands.m_strUserName);
  CAdminLink link = HostLink();
  std::string difference;
  m_commands.m_bSilent = false;
  const UserRefetch refetched = OffThread([&] {
    return m_commands.RefetchChanged(
        link, [](const std::string&) { return kMaskedSecret.toStdString(); }, "\r\n", &difference);
  });
  QString question;
  switch (refetched) {
    case UserRefetch::Changed:
      question = (difference.empty()
                      ? tr("Since it was read, the record of %1 changed only in blanks or line "
                           "ends.")
                                .arg(name) +
                            "\r\n"
                      : tr("Since it was read, the record of %1 changed:").arg(name) + "\r\n" +
                            QString::fromStdString(difference)) +
                 "\r\n" +
                 tr("Store the record as this page shows it over the record as it is now?");
      break;
    case UserRefetch::Added:
      question = tr("The user %1 was added meanwhile:").arg(name) + "\r\n" +
                 QString::fromStdString(difference) + "\r\n" +
                 tr("Store the record as this page shows it over the record as it is now?");
      break;
    case UserRefetch::Removed:
      question = tr("Since it was read, the user %1 was removed.").arg(name) + "\r\n\r\n" +
                 tr("Add the user again as this page shows it?");
      break;
    case UserRefetch::Failed:
      // Nothing to show: the status says why the record could not be fetched again.
      if (m_commands.m_bSilent) m_commands.m_strStatus = SilenceText(link.Target());
      // Joins both reasons: why the store was refused, then why the record could not be read
      // again.
      m_commands.m_strStatus =
          refusal.toStdString() + ". Nothing was written. " + m_commands.m_strStatus;
      TransferToControls();
      return;
  }
  // Another client's change is lost by a write over it: never one key press away.
  if (AskYesNo(this, refusal + "\r\n\r\n" + question)) {
    // Reads the fields again, which the second fetch has not touched, so what is stored is what
    // the page shows. A further refusal stays in the status line and asks no new question.
    Run(&CUserCommands::AddUpdate);
    return;
  }
  m_commands.m_strStatus =
      refusal.toStdString() +
      ". Nothing was written: Edit/View shows the record as it is now, Add/Update stores this "
      "page's record over it.";
  TransferToControls();
}

void CUserEntry::OnEditView() { Run(&CUserCommands::EditView); }

void CUserEntry::OnRemove() {
  // Lower case, so the question names the user in the form the page shows after a command.
  const QString name = m_pUserName->text().toLower();
  // An empty name is refused by the command itself, with its status text.
  if (!name.isEmpty() &&
      !AskYesNo(this, tr("Do you wish to REMOVE the user %1?").arg(name), MsgAnswer::No)) {
    return;
  }
  Run(&CUserCommands::Remove);
  emit RecordsChanged();
}

void CUserEntry::OpenUser(const QString& name) {
  // The constructor makes no controls, so a page that was never shown has no name field to fill
  // yet.
  EnsureCreated();
  m_pUserName->setText(name);
  OnEditView();
}

}  // namespace vyr
