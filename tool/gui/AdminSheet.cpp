#include "tool/gui/AdminSheet.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <memory>

#include "platform/Socket.h"
#include "tool/core/FieldChecks.h"
#include "tool/core/HostSettings.h"
#include "tool/core/ServiceCommands.h"
#include "tool/gui/Exchange.h"
#include "tool/gui/MessageBoxes.h"
#include "tool/gui/SecretToggle.h"

namespace vyr {

namespace {

// The object name is how the tests find the field. The edit starts as a child of owner, so it has
// a parent even when the form is not yet installed in a widget, as with the table names in
// CConfig; Qt moves it under the form's widget afterwards.
QLineEdit* AddField(QWidget* owner, QFormLayout* form, const char* name, const QString& label) {
  auto* edit = new QLineEdit(owner);
  edit->setObjectName(name);
  edit->setMinimumWidth(140);
  form->addRow(label, edit);
  return edit;
}

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QLineEdit* edit) { return edit->text().toStdString(); }

// The pages refuse to write back a table that arrived with a value the link cannot carry:
// it would be stored changed. The administrator mends it in the file on the server.
QString BrokenTableMessage(const std::string& broken, const char* file) {
  // Both values go through one arg() call, which substitutes in a single pass: server text that
  // happens to contain "%2" is shown as it is and does not take the file name's place.
  return QObject::tr(
             "VyrRadius sent a value the link cannot carry (near \"%1\"), so it is not "
             "written back from here, where it would be stored changed. Correct it in "
             "%2 on the server.")
      .arg(Q(broken), QString::fromLatin1(file));
}

// A fetch off the window's thread; "Unable to contact..." and what failed when it fails (the
// page is then marked as not loaded), and a table that arrived broken said so at once.
void Fetch(CPropertyPage* page, const char* word, StringTable* table, std::string* broken,
           const char* file) {
  CAdminLink link = HostLink();
  if (OffThread([&] { return FetchTable(link, word, table, broken); }) != 0) {
    ShowMessage(
        page,
        QObject::tr("Unable to contact VyrRadius daemon!") + "\r\n\r\n" + Q(FailureText(link)),
        MsgIcon::Error);
    page->SetLoadFailed();
  } else if (table->empty()) {
    // No server sends an empty table: a closed connection is a refused secret or address.
    ShowMessage(page, Q(SilenceText(link.Target())), MsgIcon::Warning);
    page->SetLoadFailed();
  } else if (!broken->empty()) {
    ShowMessage(page, BrokenTableMessage(*broken, file), MsgIcon::Warning);
  }
}

// A write that failed: not sent, or sent without an answer in time, which the server may
// still carry out.
void ShowWriteFailed(QWidget* parent, const QString& notSent, const char* word,
                     const CAdminLink& link) {
  if (link.TimedOut() && link.LastFailure() == LinkFailure::Receive) {
    ShowMessage(parent, Q(UnansweredText(word, link)), MsgIcon::Warning);
    return;
  }
  ShowMessage(parent, notSent + "\r\n\r\n" + Q(FailureText(link)), MsgIcon::Error);
}

// A write SendTable did not send or the server refused (other than for a file changed
// since it was read): why, in the server's words or SendTable's.
void ShowNotSent(QWidget* parent, int sent, const std::string& refusal, const QString& notSent,
                 const char* word, const CAdminLink& link) {
  switch (sent) {
    case 1:  // too long for one message: its length and the limit, and that nothing was sent
      ShowMessage(parent, Q(refusal), MsgIcon::Error);
      return;
    case 2:
      ShowMessage(parent, Q(refusal) + "\r\n\r\n" + notSent, MsgIcon::Error);
      return;
    case 3:
      ShowMessage(parent,
                  notSent + "\r\n\r\n" +
                      QObject::tr("It could not be read from VyrRadius, so what the sheet holds "
                                  "is not what the server holds. Close the sheet and open it "
                                  "again."),
                  MsgIcon::Error);
      return;
    default:
      ShowWriteFailed(parent, notSent, word, link);
  }
}

// A write based on a version that the server closed without a word, which it does to no
// such write it took whole (a secret it now refuses, a server stopped in the middle): the
// table it sends now tells whether it was written. True when that table holds the write;
// otherwise says what became of it, with `next` after, and *now is the table read again
// (empty when it could not be read).
bool WrittenAfterSilence(QWidget* parent, const char* fetchWord, const StringTable& written,
                         const QString& what, const QString& next, StringTable* now) {
  CAdminLink link = HostLink();
  std::string broken;
  const int fetched = OffThread([&] { return FetchTable(link, fetchWord, now, &broken); });
  const QString where = Q(TargetText(link.Target()));
  if (fetched == 0 && !now->empty()) {
    if (TableHoldsWrite(*now, written)) return true;
    ShowMessage(parent,
                QObject::tr("%1 closed the connection without confirming the write, and the %2 "
                            "it sends now does not hold the change: it was not written.")
                        .arg(where, what) +
                    next,
                MsgIcon::Warning);
    return false;
  }
  now->clear();
  ShowMessage(parent,
              QObject::tr("%1 closed the connection without confirming the write, and the %2 "
                          "could not be read again: whether it was written is not known.")
                      .arg(where, what) +
                  "\r\n\r\n" + Q(fetched != 0 ? FailureText(link) : SilenceText(link.Target())),
              MsgIcon::Warning);
  return false;
}

}  // namespace

CConfig::CConfig(QWidget* parent) : CPropertyPage(tr("Configuration"), parent) {}

// Creates the widgets without values. OnInitDialog uses the pointers set here, so it must run
// after this.
void CConfig::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Set VyrRadius Server Configuration Options Below:"), this));

  auto* socket = new QGroupBox(tr("Socket Information:"), this);
  auto* socketLayout = new QHBoxLayout(socket);
  // Puts label and edit side by side in one row, which the form layout behind AddField would stack
  // instead.
  auto addInline = [this, socketLayout](const char* name, const QString& label, int width) {
    socketLayout->addWidget(new QLabel(label, this));
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setMinimumWidth(width);
    socketLayout->addWidget(edit);
    return edit;
  };
  m_pIPAddress = addInline("ipAddress", tr("IP Address:"), 130);
  m_pAuth = addInline("authPort", tr("Auth:"), 70);
  m_pAcct = addInline("acctPort", tr("Acct:"), 70);
  socketLayout->addStretch();
  layout->addWidget(socket);

  auto* store = new QHBoxLayout;
  auto* from = new QVBoxLayout;
  from->addWidget(new QLabel(tr("Authenicate From:"), this));
  // Both radio buttons are children of the page, which is what makes Qt treat them as one
  // exclusive pair: checking one clears the other.
  m_pText = new QRadioButton(tr("Text"), this);
  m_pText->setObjectName("textOption");
  from->addWidget(m_pText);
  m_pOdbc = new QRadioButton(tr("ODBC"), this);
  m_pOdbc->setObjectName("odbcOption");
  from->addWidget(m_pOdbc);
  from->addStretch();
  store->addLayout(from);
  auto* text = new QGroupBox(tr("Text:"), this);
  auto* textForm = new QFormLayout(text);
  m_pUserPath = AddField(this, textForm, "userPath", tr("Path To Userfiles:"));
  store->addWidget(text, 1);
  layout->addLayout(store);

  auto* odbc = new QGroupBox(tr("ODBC:"), this);
  auto* odbcLayout = new QHBoxLayout(odbc);
  auto* dsn = new QGroupBox(tr("DSN:"), odbc);
  auto* dsnForm = new QFormLayout(dsn);
  m_pDSN = AddField(this, dsnForm, "dsn", tr("DSN:"));
  m_pDSNUser = AddField(this, dsnForm, "dsnUser", tr("Username"));
  m_pDSNPass = AddField(this, dsnForm, "dsnPass", tr("Password:"));
  m_pDSNPass->setEchoMode(QLineEdit::Password);
  AddShowToggle(m_pDSNPass);
  odbcLayout->addWidget(dsn);
  auto* tableForm = new QFormLayout;
  m_pTable = AddField(this, tableForm, "table", tr("Table Name:"));
  m_pUsernameField = AddField(this, tableForm, "usernameField", tr("Username Field:"));
  m_pPasswordField = AddField(this, tableForm, "passwordField", tr("Password Field:"));
  m_pAttributesField = AddField(this, tableForm, "attributesField", tr("Attributes Field:"));
  odbcLayout->addLayout(tableForm);
  layout->addWidget(odbc);
  layout->addStretch();

  // clicked is emitted for the user's click but not for setChecked, so choosing the option in
  // OnInitDialog does not mark the page as changed.
  connect(m_pText, &QRadioButton::clicked, this, &CConfig::OnTextOption);
  connect(m_pOdbc, &QRadioButton::clicked, this, &CConfig::OnOdbcOption);
  for (QLineEdit* edit :
       {m_pIPAddress, m_pAuth, m_pAcct, m_pUserPath, m_pDSN, m_pDSNUser, m_pDSNPass, m_pTable,
        m_pUsernameField, m_pPasswordField, m_pAttributesField}) {
    // textEdited follows typing and not setText. With textChanged, filling the fields from the
    // server would already count as an edit.
    connect(edit, &QLineEdit::textEdited, this, [this] { SetModified(); });
  }
}

void CConfig::OnInitDialog() {
  g_mapConfig.clear();
  Fetch(this, "SEND_CONFIG", &g_mapConfig, &m_strBroken, "VyrRadius.cfg");
  g_mapConfigRead = g_mapConfig;
  // Showing the fetched values changes nothing: only an edit marks the page.
  const bool odbc = Lookup(g_mapConfig, "UserOption") == "ODBC";
  (odbc ? m_pOdbc : m_pText)->setChecked(true);
  EnableStoreFields(odbc);
  m_fields.Load(g_mapConfig);
  m_loaded = m_fields;
  m_strFetchedIP = m_fields.strIPAddress;
  TransferToControls();
}

std::string CConfig::NewAddress() const {
  const std::string now = Lookup(g_mapConfig, "IPAddress");
  return now != m_strFetchedIP ? now : std::string();
}

// Turns the key of a problem found by Check() into the field that should get the focus.
QLineEdit* CConfig::FieldOf(const std::string& key) const {
  const std::pair<const char*, QLineEdit*> fields[] = {{"IPAddress", m_pIPAddress},
                                                       {"UserPath", m_pUserPath},
                                                       {"DSN", m_pDSN},
                                                       {"DSNUser", m_pDSNUser},
                                                       {"DSNPass", m_pDSNPass},
                                                       {"Table", m_pTable},
                                                       {"UsernameField", m_pUsernameField},
                                                       {"PasswordField", m_pPasswordField},
                                                       {"AttributesField", m_pAttributesField}};
  for (const auto& [name, edit] : fields) {
    if (key == name) return edit;
  }
  // Keys outside the list, the two ports among them, end up here, so the caller can use the result
  // without a null check. Validate has dealt with the ports before it asks for a field.
  return m_pIPAddress;
}

// Switches only which fields accept typing. Text in the disabled ones stays, and
// TransferFromControls reads it like the rest, so going from one store to the other and back loses
// nothing on the page.
void CConfig::EnableStoreFields(bool odbc) {
  for (QLineEdit* edit : {m_pDSN, m_pDSNUser, m_pDSNPass, m_pTable, m_pUsernameField,
                          m_pPasswordField, m_pAttributesField}) {
    edit->setEnabled(odbc);
  }
  m_pUserPath->setEnabled(!odbc);
}

// Clicking the option that is already chosen marks the page as well; Store in OnApply then decides
// whether a value really differs.
void CConfig::OnTextOption() {
  SetModified();
  EnableStoreFields(false);
}

void CConfig::OnOdbcOption() {
  SetModified();
  EnableStoreFields(true);
}

// The store option is not set here: OnInitDialog checks the radio button itself, together with
// enabling the matching fields.
void CConfig::TransferToControls() {
  m_pIPAddress->setText(Q(m_fields.strIPAddress));
  m_pAuth->setText(QString::number(m_fields.nAuth));
  m_pAcct->setText(QString::number(m_fields.nAcct));
  m_pUserPath->setText(Q(m_fields.strUserPath));
  m_pDSN->setText(Q(m_fields.strDSN));
  m_pDSNUser->setText(Q(m_fields.strDSNUser));
  m_pDSNPass->setText(Q(m_fields.strDSNPass));
  m_pTable->setText(Q(m_fields.strTable));
  m_pUsernameField->setText(Q(m_fields.strUsernameField));
  m_pPasswordField->setText(Q(m_fields.strPasswordField));
  m_pAttributesField->setText(Q(m_fields.strAttributesField));
}

void CConfig::TransferFromControls() {
  m_fields.bOdbc = m_pOdbc->isChecked();
  // The results are not tested here: for a page that may be written, Validate has already put both
  // ports through the same bounds.
  ReadIntegerField(S(m_pAuth), kMinPort, kMaxPort, &m_fields.nAuth);
  ReadIntegerField(S(m_pAcct), kMinPort, kMaxPort, &m_fields.nAcct);
  m_fields.strIPAddress = S(m_pIPAddress);
  m_fields.strUserPath = S(m_pUserPath);
  m_fields.strDSN = S(m_pDSN);
  m_fields.strDSNUser = S(m_pDSNUser);
  m_fields.strDSNPass = S(m_pDSNPass);
  m_fields.strTable = S(m_pTable);
  m_fields.strUsernameField = S(m_pUsernameField);
  m_fields.strPasswordField = S(m_pPasswordField);
  m_fields.strAttributesField = S(m_pAttributesField);
}

bool CConfig::Validate() {
  // Pairs shifted by a broken value show as other values: nothing may be checked against
  // them or written back, so only an unchanged page passes.
  if (!m_strBroken.empty()) {
    TransferFromControls();
    if (m_fields == m_loaded) return true;
    ShowMessage(this, BrokenTableMessage(m_strBroken, "VyrRadius.cfg"), MsgIcon::Warning);
    return false;
  }
  if (m_pIPAddress->text().size() > kMaxIPAddressChars) {
    ShowMessage(this, Q(MaxCharsMessage(kMaxIPAddressChars)), MsgIcon::Warning);
    m_pIPAddress->setFocus();
    return false;
  }
  long long port = 0;
  for (QLineEdit* edit : {m_pAuth, m_pAcct}) {
    if (!ReadIntegerField(S(edit), kMinPort, kMaxPort, &port)) {
      ShowMessage(this, Q(PortRangeMessage(edit == m_pAuth ? "Auth Port" : "Acct Port")),
                  MsgIcon::Warning);
      edit->setFocus();
      return false;
    }
  }
  TransferFromControls();
  if (const CFieldProblem problem = m_fields.Check()) {
    ShowMessage(this, Q(problem.strMessage), MsgIcon::Warning);
    FieldOf(problem.strKey)->setFocus();
    return false;
  }
  return true;
}

void CConfig::OnApply() {
  if (!m_strBroken.empty()) return;
  TransferFromControls();
  // Store reports whether a value differs from the map. Typing 1645 over 1645 marks the page but
  // ends here, so nothing is written and no restart is asked for.
  if (!m_fields.Store(&g_mapConfig)) return;
  // Nothing is sent at this point. The flags hand the work to the sheet's destructor, which is why
  // Apply followed by Cancel still reaches the server.
  g_bRestartPending = true;
  g_bConfigChanged = true;
}

CLogCfg::CLogCfg(QWidget* parent) : CPropertyPage(tr("Logging"), parent) {}

void CLogCfg::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(tr("Set VyrRadius Logging Options Below:"), this));
  auto* general = new QGroupBox(tr("General Logging Options:"), this);
  auto* generalForm = new QFormLayout(general);
  m_pLogFilePath = AddField(this, generalForm, "logFilePath", tr("Path To Logfiles:"));
  m_pLogExtension = AddField(this, generalForm, "logExtension", tr("Logfile Extension:"));
  layout->addWidget(general);
  auto* auth = new QGroupBox(tr("Auth Server Logging Options:"), this);
  auto* authForm = new QFormLayout(auth);
  m_pLogAttributes = AddField(this, authForm, "logAttributes", tr("Attribute Numbers To Log:"));
  authForm->addRow(QString(), new QLabel(tr("[Comma Delimited]"), this));
  layout->addWidget(auth);
  auto* acct = new QGroupBox(tr("Acct Server Logging Options:"), this);
  auto* acctForm = new QFormLayout(acct);
  m_pLogSummaryAttributes =
      AddField(this, acctForm, "logSummaryAttributes", tr("Summary Attrinbutes To Log:"));
  acctForm->addRow(QString(), new QLabel(tr("[Comma Delimited]"), this));
  layout->addWidget(acct);
  layout->addStretch();
  for (QLineEdit* edit :
       {m_pLogFilePath, m_pLogExtension, m_pLogAttributes, m_pLogSummaryAttributes}) {
    connect(edit, &QLineEdit::textEdited, this, [this] { SetModified(); });
  }
}

void CLogCfg::OnInitDialog() {
  // Keys already held keep their values: a change applied on "Configuration" before this
  // page was first shown must not be replaced by the server's old value.
  StringTable fetched;
  Fetch(this, "SEND_CONFIG", &fetched, &m_strBroken, "VyrRadius.cfg");
  g_mapConfig.insert(fetched.begin(), fetched.end());
  g_mapConfigRead.insert(fetched.begin(), fetched.end());
  m_fields.Load(g_mapConfig);
  m_loaded = m_fields;
  m_pLogAttributes->setText(Q(m_fields.strLogAttributes));
  m_pLogExtension->setText(Q(m_fields.strLogExtension));
  m_pLogFilePath->setText(Q(m_fields.strLogFilePath));
  m_pLogSummaryAttributes->setText(Q(m_fields.strLogSummaryAttributes));
}

void CLogCfg::TransferFromControls() {
  m_fields.strLogAttributes = S(m_pLogAttributes);
  m_fields.strLogExtension = S(m_pLogExtension);
  m_fields.strLogFilePath = S(m_pLogFilePath);
  m_fields.strLogSummaryAttributes = S(m_pLogSummaryAttributes);
}

// The page has no number fields, so the text can be copied before any check. Both branches rely on
// that: one compares the copy with m_loaded, the other hands it to Check().
bool CLogCfg::Validate() {
  TransferFromControls();
  if (!m_strBroken.empty()) {
    if (m_fields == m_loaded) return true;
    ShowMessage(this, BrokenTableMessage(m_strBroken, "VyrRadius.cfg"), MsgIcon::Warning);
    return false;
  }
  if (const CFieldProblem problem = m_fields.Check()) {
    ShowMessage(this, Q(problem.strMessage), MsgIcon::Warning);
    // Pairs each key that Check() may name with its edit. A key missing from this list would still
    // show the message, but the focus would stay where it was.
    const std::pair<const char*, QLineEdit*> fields[] = {
        {"LogFilePath", m_pLogFilePath},
        {"LogExtension", m_pLogExtension},
        {"LogAttributes", m_pLogAttributes},
        {"LogSummaryAttributes", m_pLogSummaryAttributes}};
    for (const auto& [key, edit] : fields) {
      if (problem.strKey == key) edit->setFocus();
    }
    return false;
  }
  return true;
}

void CLogCfg::OnApply() {
  if (!m_strBroken.empty()) return;
  TransferFromControls();
  // Goes into the same map as the "Configuration" page, so changes from both pages travel in a
  // single write when the sheet is destroyed.
  if (!m_fields.Store(&g_mapConfig)) return;
  g_bRestartPending = true;
  g_bConfigChanged = true;
}

CClients::CClients(QWidget* parent) : CPropertyPage(tr("Clients"), parent) {}

void CClients::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(
      tr("For each NAS unit supported by VyrRadius, the IP and Secret must be listed below:"),
      this);
  heading->setWordWrap(true);
  layout->addWidget(heading);
  auto* entry = new QHBoxLayout;
  auto* form = new QFormLayout;
  m_pAddress = AddField(this, form, "clientIP", tr("Client IP Address:"));
  m_pSecret = AddField(this, form, "clientSecret", tr("Shared Secret:"));
  m_pSecret->setEchoMode(QLineEdit::Password);
  AddShowToggle(m_pSecret);
  entry->addLayout(form);
  auto* buttons = new QVBoxLayout;
  auto* add = new QPushButton(tr("&Add ->"), this);
  add->setObjectName("addClient");
  // In a dialog Qt makes push buttons auto-default, so Enter could press this one. Adding by Enter
  // is left to eventFilter, which limits it to the two entry fields.
  add->setAutoDefault(false);
  buttons->addWidget(add);
  auto* remove = new QPushButton(tr("<- &Remove"), this);
  remove->setObjectName("removeClient");
  remove->setAutoDefault(false);
  buttons->addWidget(remove);
  entry->addLayout(buttons);
  entry->addStretch();
  layout->addLayout(entry);
  auto* group = new QGroupBox(tr("Clients.cfg"), this);
  auto* groupLayout = new QVBoxLayout(group);
  m_pList = new QTreeWidget(group);
  m_pList->setObjectName("clientsList");
  m_pList->setRootIsDecorated(false);
  // OnRemove takes the first selected row only, which is enough as long as no more than one can be
  // selected.
  m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
  groupLayout->addWidget(m_pList);
  layout->addWidget(group, 1);
  connect(add, &QPushButton::clicked, this, &CClients::OnAdd);
  connect(remove, &QPushButton::clicked, this, &CClients::OnRemove);
  // With the filter installed, the page sees key presses before the edits do, and so before an
  // unhandled Enter can travel on to the dialog.
  m_pAddress->installEventFilter(this);
  m_pSecret->installEventFilter(this);
}

bool CClients::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == m_pAddress || watched == m_pSecret) && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Key_Return is the main key, Key_Enter the one on the number pad.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      OnAdd();
      // Swallows the key even when OnAdd refused the entry. Passed on, it would confirm the sheet
      // while the user is still correcting the address or secret.
      return true;
    }
  }
  return CPropertyPage::eventFilter(watched, event);
}

void CClients::OnInitDialog() {
  Fetch(this, "SEND_CLIENTS", &m_table.Map(), &m_strBroken, "Clients.cfg");
  m_table.MarkFetched();
  m_pList->setColumnCount(m_nColumns);
  m_pList->setHeaderLabels({tr("Client IP"), tr("Secret")});
  for (int column = 0; column < m_nColumns; ++column) {
    m_pList->headerItem()->setTextAlignment(column, Qt::AlignCenter);
    m_pList->setColumnWidth(column, 130);
  }
  ShowTable();
}

void CClients::InsertItem(const std::string& address, const std::string& secret) {
  // New rows go to the top, so the entry visited last while filling the list, or added last by the
  // user, is shown first.
  m_pList->insertTopLevelItem(0, new QTreeWidgetItem({Q(address), kMaskedSecret}));
  QTreeWidgetItem* item = m_pList->topLevelItem(0);
  // The real secret travels with the row under UserRole while the visible text is the mask.
  // OnRemove depends on it to put the secret back into the entry field.
  item->setData(1, Qt::UserRole, Q(secret));
  item->setTextAlignment(0, Qt::AlignCenter);
  item->setTextAlignment(1, Qt::AlignCenter);
}

void CClients::OnAdd() {
  const std::string address = S(m_pAddress);
  const std::string secret = S(m_pSecret);
  switch (m_table.Add(address, secret)) {
    case CClientsTable::AddResult::MissingField:
      ShowMessage(this, tr("Both the IP and Secret Field must contain data!"));
      return;
    case CClientsTable::AddResult::Duplicate:
      ShowMessage(this, tr("You cannot add the same client twice."));
      return;
    case CClientsTable::AddResult::InvalidAddress:
      ShowMessage(this, tr("Invalid IP."));
      m_pAddress->setFocus();
      return;
    case CClientsTable::AddResult::Uncarried:
      // The reason is worked out from the secret itself, so the text names the culprit: "a;b" is
      // reported as holding ";" and "a b" as holding a blank.
      ShowMessage(
          this,
          Q(UncarriedMessage("Shared Secret", UncarriedReason(CarriedField::ClientSecret, secret))),
          MsgIcon::Warning);
      m_pSecret->setFocus();
      return;
    case CClientsTable::AddResult::Added:
      break;
  }
  InsertItem(address, secret);
  SetModified();
}

// Takes the selected client out of the table and the list and puts it back into the entry fields,
// so it can be corrected and added again. The server hears of it only through OnApply.
void CClients::OnRemove() {
  const std::string ownAddress = LocalHostAddress();
  const QList<QTreeWidgetItem*> selected = m_pList->selectedItems();
  if (selected.isEmpty()) {
    ShowMessage(this, tr("Please select a Client to remove."));
    return;
  }
  QTreeWidgetItem* item = selected.front();
  const std::string address = item->text(0).toStdString();
  // The question is asked only for this workstation's own address; for another one the first
  // condition is false and the removal goes ahead. Nothing has been touched yet, so "No" leaves
  // table and list as they were.
  if (address == ownAddress &&
      !AskYesNo(this, tr("WARNING!!!\r\n\r\nThis will remove this workstation from the clients "
                         "list.\r\n\r\nIn order for the VyrAdministrator to communicate\r\nto the "
                         "VyrRadius service, it must be listed as a client.\r\nThe change will not "
                         "take effect until OK or Apply is pressed.\r\n\r\nDo you want to remove "
                         "this IP?"))) {
    return;
  }
  m_table.Remove(address);
  m_pAddress->setText(item->text(0));
  // Comes from UserRole, since the column's text is only the mask; adding the client again with
  // that text would store asterisks as its secret.
  m_pSecret->setText(item->data(1, Qt::UserRole).toString());
  // takeTopLevelItem gives up ownership of the row, and the unique_ptr deletes it when the
  // function ends. The row's texts have been read by then.
  std::unique_ptr<QTreeWidgetItem> removed(
      m_pList->takeTopLevelItem(m_pList->indexOfTopLevelItem(item)));
  SetModified();
}

// Add() has vetted each entry as it was made, so only the broken table is left to guard. Text
// still waiting in the entry fields is not looked at.
bool CClients::Validate() {
  if (!m_strBroken.empty() && m_table.Changed()) {
    ShowMessage(this, BrokenTableMessage(m_strBroken, "Clients.cfg"), MsgIcon::Warning);
    return false;
  }
  return true;
}

void CClients::OnApply() {
  if (!m_strBroken.empty() || !m_table.Changed()) return;
  CAdminLink link = HostLink();
  std::string refusal;
  bool unanswered = false;
  int sent = OffThread([&] { return m_table.Send(link, &refusal, &unanswered); });
  if (sent == 2 && refusal.find("Changed Since Read") != std::string::npos) {
    // Changed since it was read (another client, a hand edit): what changed is shown, and
    // this page's changes go over the list as it is now only when confirmed.
    StringTable now;
    std::string broken;
    if (OffThread([&] { return FetchTable(link, "SEND_CLIENTS", &now, &broken); }) != 0 ||
        now.empty() || !broken.empty()) {
      ShowMessage(this, Q(refusal) + "\r\n\r\n" + tr("The clients list was not sent."),
                  MsgIcon::Error);
      return;
    }
    const std::string difference = TableDifference(
        m_table.Fetched(), now,
        [](const std::string&, const std::string&) { return kMaskedSecret.toStdString(); }, "\r\n");
    if (!AskYesNo(this, Q(refusal) + "\r\n\r\n" +
                            tr("Since it was read, the clients list changed:") + "\r\n" +
                            Q(difference) + "\r\n" +
                            tr("Make your changes to the clients list as it is now?"))) {
      return;
    }
    m_table.Rebase(now);
    ShowTable();
    sent = OffThread([&] { return m_table.Send(link, &refusal, &unanswered); });
  }
  if (sent == 0 && unanswered) {
    StringTable now;
    if (!WrittenAfterSilence(
            this, "SEND_CLIENTS", m_table.Map(), tr("clients list"),
            "\r\n\r\n" + tr("The page shows your changes over the clients list as it is "
                            "now: OK or Apply sends them again."),
            &now)) {
      // The version kept is now that of the list read again: the page's changes go over it,
      // and another client's change in between is kept.
      if (!now.empty()) {
        m_table.Rebase(now);
        ShowTable();
      }
      return;
    }
  }
  if (sent != 0) {
    ShowNotSent(this, sent, refusal, tr("The clients list was not sent."), "WRITE_CLIENTS", link);
    return;
  }
  m_table.MarkFetched();  // what the server now holds
  g_bRestartPending = true;
}

void CClients::ShowTable() {
  m_pList->clear();
  for (const auto& [address, secret] : m_table.Map()) InsertItem(address, secret);
}

CAdminSheet::CAdminSheet(QWidget* parent)
    : CPropertySheet(tr("VyrRadius Configuration Tools"), parent),
      m_pConfig(new CConfig(this)),
      m_pLogCfg(new CLogCfg(this)),
      m_pClients(new CClients(this)) {
  setObjectName("adminSheet");
  // The order of the calls is the tab order. "Configuration" opens first, so its OnInitDialog
  // empties g_mapConfig before "Logging" merges into it; the other way round, applied logging
  // values would be wiped.
  AddPage(m_pConfig);
  AddPage(m_pLogCfg);
  AddPage(m_pClients);
  resize(620, 560);
}

CAdminSheet::~CAdminSheet() {
  QWidget* owner = parentWidget();
  if (g_bConfigChanged) {
    CAdminLink link = HostLink();
    std::string refusal;
    bool unanswered = false;
    int sent = OffThread([&] { return SendPendingConfig(link, &refusal, &unanswered); });
    if (sent == 2 && refusal.find("Changed Since Read") != std::string::npos) {
      // Changed since it was read (another client, a hand edit): what changed is shown, and
      // the sheet's changes go over the file as it is now only when confirmed.
      StringTable now;
      std::string broken;
      const bool fetched =
          OffThread([&] { return FetchTable(link, "SEND_CONFIG", &now, &broken); }) == 0 &&
          !now.empty() && broken.empty();
      const std::string difference =
          fetched ? TableDifference(
                        g_mapConfigRead, now,
                        [](const std::string& key, const std::string& value) {
                          return IsSecretConfigKey(key) ? kMaskedSecret.toStdString() : value;
                        },
                        "\r\n")
                  : std::string();
      if (fetched &&
          AskYesNo(owner, Q(refusal) + "\r\n\r\n" +
                              tr("Since it was read, the configuration changed:") + "\r\n" +
                              Q(difference) + "\r\n" +
                              tr("Make your changes to the configuration as it is now?"))) {
        g_mapConfig = MergeChanges(g_mapConfigRead, g_mapConfig, now);
        g_mapConfigRead = now;
        g_bConfigChanged = true;
        sent = OffThread([&] { return SendPendingConfig(link, &refusal, &unanswered); });
      } else {
        ShowMessage(owner, Q(refusal) + "\r\n\r\n" + tr("The configuration was not sent."),
                    MsgIcon::Error);
        sent = 0;
      }
    }
    if (sent == 0 && unanswered) {
      StringTable now;
      WrittenAfterSilence(owner, "SEND_CONFIG", g_mapConfig, tr("configuration"), QString(), &now);
    } else if (sent != 0) {
      ShowNotSent(owner, sent, refusal, tr("The configuration was not sent."), "WRITE_CONFIG",
                  link);
    }
  }
  if (!g_bRestartPending) return;
  g_bRestartPending = false;
  if (!AskYesNo(owner, tr("Restart the server now to apply the changes?"), MsgAnswer::Yes)) {
    ShowMessage(owner, tr("The changes take effect when VyrRadius is next restarted."));
    return;
  }
  const std::string newAddress = m_pConfig->IsCreated() ? m_pConfig->NewAddress() : std::string();
  CAdminLink link = HostLink();
  const CRestartResult result = OffThread([&] { return RestartServer(link, newAddress); });
  const QString detail = Q(result.strDetail);
  switch (result.outcome) {
    case RestartOutcome::Succeeded:
      ShowMessage(owner, detail.isEmpty() ? tr("Restart Successful!")
                                          : tr("Restart Successful!") + "\r\n\r\n" + detail);
      break;
    case RestartOutcome::Elsewhere:
    case RestartOutcome::Unanswered:
      ShowMessage(owner, detail, MsgIcon::Warning);
      break;
    case RestartOutcome::Failed:
    case RestartOutcome::Refused:
    case RestartOutcome::NotBack:
    case RestartOutcome::ServicesDown:
      ShowMessage(owner, tr("Daemon Restart Failed!") + "\r\n\r\n" + detail, MsgIcon::Error);
      break;
  }
}

}  // namespace vyr
