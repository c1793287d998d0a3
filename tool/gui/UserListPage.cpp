/*
 * Lists the names of the server's users that begin with the typed text and passes a chosen name on
 * through the OpenUser signal. A pause in typing, the Refresh button, Enter in the search field
 * and showing a stale page all lead to OnRefresh, which asks the server off the window's thread
 * and then rebuilds the list, the status line and the state of the Open button. The typing timer
 * and m_bStale hold a question not yet asked, and OnRefresh clears both. CreateControls has to run
 * before the handlers, which use its control pointers unchecked.
 */
#include "tool/gui/UserListPage.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>
#include <vector>

#include "tool/core/HostSettings.h"
#include "tool/core/UserCommands.h"
#include "tool/gui/Exchange.h"

namespace vyr {

namespace {

// The pause in typing after which the list is asked for.
constexpr int kTypingPauseMs = 300;

// The text starts with a space so that it can directly follow a count: "ab" turns "3 users" into
// "3 users beginning with "ab"", while an empty prefix adds nothing.
QString Beginning(const QString& prefix) {
  return prefix.isEmpty() ? QString() : QObject::tr(" beginning with \"%1\"").arg(prefix);
}

}  // namespace

CUserList::CUserList(QWidget* parent) : CPropertyPage(tr("User List"), parent) {
  m_typing.setSingleShot(true);
  // Starting a running timer restarts it: keys at 0, 100 and 250 ms lead to one question, at about
  // 550 ms.
  m_typing.setInterval(kTypingPauseMs);
  connect(&m_typing, &QTimer::timeout, this, &CUserList::OnRefresh);
}

void CUserList::CreateControls() {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(
      tr("Select a user below and press Open to VIEW, EDIT, or REMOVE the record."), this));

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(tr("Username begins with:"), this), 0, 0);
  m_pPrefix = new QLineEdit(this);
  m_pPrefix->setObjectName("prefix");
  m_pPrefix->setMinimumWidth(160);
  grid->addWidget(m_pPrefix, 0, 1);
  m_pRefresh = new QPushButton(tr("Re&fresh"), this);
  m_pRefresh->setObjectName("refresh");
  m_pRefresh->setAutoDefault(false);
  grid->addWidget(m_pRefresh, 0, 2);

  m_pUsers = new QListWidget(this);
  m_pUsers->setObjectName("users");
  m_pUsers->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->addWidget(m_pUsers, 1, 0, 1, 2);
  auto* buttons = new QVBoxLayout;
  m_pOpen = new QPushButton(tr("&Open"), this);
  m_pOpen->setObjectName("open");
  m_pOpen->setAutoDefault(false);
  buttons->addWidget(m_pOpen);
  buttons->addStretch();
  grid->addLayout(buttons, 1, 2);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid, 1);

  // How many were listed, whether the server held more, or why nothing was listed.
  m_pListStatus = NewStatusLine(this, "listStatus");
  layout->addWidget(m_pListStatus);

  // textEdited reports the user's edits only, so text set by code starts no timer.
  connect(m_pPrefix, &QLineEdit::textEdited, this, [this] { m_typing.start(); });
  connect(m_pRefresh, &QPushButton::clicked, this, &CUserList::OnRefresh);
  connect(m_pOpen, &QPushButton::clicked, this, &CUserList::OnOpen);
  connect(m_pUsers, &QListWidget::itemActivated, this, [this] { OnOpen(); });
  connect(m_pUsers, &QListWidget::itemSelectionChanged, this, &CUserList::UpdateOpenButton);
  m_pPrefix->installEventFilter(this);
  m_pUsers->installEventFilter(this);
}

void CUserList::OnInitDialog() {
  UpdateOpenButton();
  OnRefresh();
  m_pPrefix->setFocus();
}

void CUserList::showEvent(QShowEvent* event) {
  CPropertyPage::showEvent(event);
  // OnRefresh needs the controls, so a page without them must not ask here. m_bStale starts false,
  // which leaves the first question to OnInitDialog.
  if (m_bStale && IsCreated()) OnRefresh();
}

void CUserList::hideEvent(QHideEvent* event) {
  // Never asked from under another page's exchange.
  if (m_typing.isActive()) {
    m_typing.stop();
    // The stopped question is not lost: the flag makes showEvent ask it.
    m_bStale = true;
  }
  CPropertyPage::hideEvent(event);
}

bool CUserList::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (watched == m_pPrefix) {
        OnRefresh();
        return true;
      }
      if (watched == m_pUsers) {
        OnOpen();
        return true;
      }
    }
  }
  return CPropertyPage::eventFilter(watched, event);
}

void CUserList::OnRefresh() {
  // Stopping the timer keeps a refresh by button or Enter from being followed by a second one for
  // the same typing.
  m_typing.stop();
  // Cleared before the request, not after it: a MarkStale that arrives during the wait stays set
  // for the next showing.
  m_bStale = false;
  // User names are stored and shown in lower case.
  const QString prefix = m_pPrefix->text().toLower();
  QString selected;
  // The name is kept as text because clear() deletes the items. An item can be current without
  // being selected, hence both tests.
  if (QListWidgetItem* item = m_pUsers->currentItem(); item != nullptr && item->isSelected()) {
    selected = item->text();
  }
  CAdminLink link = HostLink();
  std::vector<std::string> names;
  bool more = false;
  std::string error;
  const int result =
      OffThread([&] { return ListUsers(link, prefix.toStdString(), 0, &names, &more, &error); });
  m_pUsers->clear();
  for (const std::string& name : names) {
    auto* item = new QListWidgetItem(QString::fromStdString(name), m_pUsers);
    // Selects the earlier user again if the new list still holds the name; otherwise nothing is
    // selected.
    if (item->text() == selected) m_pUsers->setCurrentItem(item);
  }
  QString status;
  // Below zero the exchange failed and the link tells why; above zero there is an error text or,
  // if that is empty, silence; zero means the names are valid, even when there are none.
  if (result < 0) {
    status = QString::fromStdString(FailureText(link));
  } else if (result > 0) {
    status = error.empty() ? QString::fromStdString(SilenceText(link.Target())) +
                                 tr(" A VyrRadius older than this tool closes it too: it "
                                    "cannot list users.")
                           : QString::fromStdString(error);
  } else if (more) {
    // The count is filled in before the prefix, so a "%1" typed by the user is not taken for a
    // place marker.
    status = tr("The first %1 users%2 are shown: the server holds more. Type more of the "
                "name to narrow the list.")
                 .arg(names.size())
                 .arg(Beginning(prefix));
  } else if (names.empty()) {
    status = prefix.isEmpty() ? tr("No users are stored on the server.")
                              : tr("No username begins with \"%1\".").arg(prefix);
  } else {
    status = (names.size() == 1 ? tr("1 user") : tr("%1 users").arg(names.size())) +
             Beginning(prefix) + ".";
  }
  m_pListStatus->setText(status);
  // Clearing the list may pass without a selection signal, so the button is set here as well.
  UpdateOpenButton();
}

void CUserList::OnOpen() {
  QListWidgetItem* item = m_pUsers->currentItem();
  if (item == nullptr || !item->isSelected()) return;
  emit OpenUser(item->text());
}

void CUserList::UpdateOpenButton() {
  QListWidgetItem* item = m_pUsers->currentItem();
  m_pOpen->setEnabled(item != nullptr && item->isSelected());
}

}  // namespace vyr
