#include "tool/gui/ServiceDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <thread>

#include "tool/core/AdminLink.h"
#include "tool/core/HostSettings.h"
#include "tool/core/ServiceCommands.h"
#include "tool/gui/Exchange.h"
#include "tool/gui/MessageBoxes.h"

namespace vyr {

namespace {

// Finds the command by its object name. A name without a match yields the table's first command,
// so a button's name must be spelled as in the table.
const ServiceCommand& CommandNamed(const char* objectName) {
  for (const ServiceCommand& command : ServiceCommands()) {
    if (QLatin1String(command.pszObjectName) == QLatin1String(objectName)) return command;
  }
  return ServiceCommands().front();
}

QString StateText(ServiceState state) {
  switch (state) {
    case ServiceState::Running:
      return QObject::tr("State: answering");
    case ServiceState::Restarted:
      return QObject::tr("State: restart requested");
    case ServiceState::Stopped:
      return QObject::tr("State: stopped");
    case ServiceState::Unknown:
      break;
  }
  return QObject::tr("State: not known yet");
}

// Whether the administration service answers "READY" at the host settings, asked until the
// answer is the one expected or the time limit has passed: a stop or restart takes effect
// only after the server has replied.
bool AdminAnswers(bool expected) {
  // The question is put at least once and then about every 200 ms. The result is the last answer
  // seen, not whether it was the expected one: waiting for a stop with false gives true if the
  // service still answers at the deadline.
  CAdminLink link = HostLink();
  const auto deadline = std::chrono::steady_clock::now() + link.TimeLimit();
  for (;;) {
    std::string reply;
    const bool answers = link.Request("READY", &reply) == 0 && reply == "SUCCESS";
    // The deadline is tested after the request, so a request begun just before it still counts and
    // may end later than the limit.
    if (answers == expected || std::chrono::steady_clock::now() >= deadline) return answers;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

CServiceDlg::CServiceDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Service Control"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(
      new QLabel(tr("Use the options below to control the status of the Server Services."), this));

  auto addButton = [this](QLayout* box, const char* name, const QString& text) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    button->setAutoDefault(false);
    box->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, name] { RunCommand(CommandNamed(name)); });
    return button;
  };

  auto* groups = new QHBoxLayout;
  auto* auth = new QGroupBox(tr("Authentication Server:"), this);
  auto* authLayout = new QVBoxLayout(auth);
  addButton(authLayout, "restartAuth", tr("Restart"));
  addButton(authLayout, "stopAuth", tr("Stop"));
  m_pStates[0] = AddStateLabel(authLayout, "authState");
  authLayout->addStretch();
  groups->addWidget(auth);
  auto* acct = new QGroupBox(tr("Accounting Server:"), this);
  auto* acctLayout = new QVBoxLayout(acct);
  addButton(acctLayout, "restartAcct", tr("Restart"));
  addButton(acctLayout, "stopAcct", tr("Stop"));
  m_pStates[1] = AddStateLabel(acctLayout, "acctState");
  acctLayout->addStretch();
  groups->addWidget(acct);
  auto* admin = new QGroupBox(tr("Administration:"), this);
  auto* adminLayout = new QVBoxLayout(admin);
  addButton(adminLayout, "stopAdmin", tr("Stop"));
  auto* note = new QLabel(tr("This option will completely disable remote administration."), admin);
  note->setWordWrap(true);
  // A wrapped label in a group box gets one line's height unless it asks for more.
  note->setMinimumHeight(2 * note->fontMetrics().lineSpacing() + 8);
  adminLayout->addWidget(note);
  m_pStates[2] = AddStateLabel(adminLayout, "adminState");
  adminLayout->addStretch();
  groups->addWidget(admin);
  layout->addLayout(groups);
  m_pOutcome = new QLabel(this);
  m_pOutcome->setObjectName("outcome");
  m_pOutcome->setWordWrap(true);
  layout->addWidget(m_pOutcome);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  addButton(bottom, "shutdownAll", tr("Shutdown &All"));
  bottom->addStretch();
  auto* exitButton = new QPushButton(tr("E&xit"), this);
  exitButton->setObjectName("exit");
  exitButton->setAutoDefault(false);
  connect(exitButton, &QPushButton::clicked, this, &QDialog::reject);
  bottom->addWidget(exitButton);
  layout->addLayout(bottom);
  // Wrapped texts need their height: the dialog grows to what its contents ask for.
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  m_pRetry = new QTimer(this);
  m_pRetry->setInterval(1000);
  connect(m_pRetry, &QTimer::timeout, this, [this] {
    if (m_bBusy) return;
    const QString waiting = m_pOutcome->text();
    // Briefly, so that the dialog stays usable while a frozen server does not answer.
    if (AskStates(1000)) {
      m_pRetry->stop();
      m_pOutcome->setText(waiting + tr(" The server answers again: the states above are its own."));
    } else {
      m_pOutcome->setText(waiting);
    }
  });
  ShowStates();
}

QLabel* CServiceDlg::AddStateLabel(QLayout* box, const char* name) {
  auto* label = new QLabel(this);
  label->setObjectName(name);
  box->addWidget(label);
  return label;
}

void CServiceDlg::showEvent(QShowEvent* event) {
  ShowStates();
  QDialog::showEvent(event);
  // Once the dialog is up, so that it shows while the server is asked.
  QTimer::singleShot(0, this, [this] { AskStates(); });
}

// A reported text wins over the tool's own knowledge, slot by slot. With "stop pending" in
// m_reported[2] the label reads "State: stop pending"; with an empty string there it shows
// StateText of ServiceStates()[2].
void CServiceDlg::ShowStates() {
  for (size_t i = 0; i < m_pStates.size(); ++i) {
    m_pStates[i]->setText(m_reported[i].empty()
                              ? StateText(ServiceStates()[i])
                              : tr("State: %1").arg(QString::fromStdString(m_reported[i])));
  }
}

bool CServiceDlg::AskStates(int limitMs) {
  if (m_bBusy) return false;
  m_bBusy = true;
  ReportedStates states;
  CAdminLink link = limitMs > 0
                        ? CAdminLink(HostLink().Target(), std::chrono::milliseconds(limitMs))
                        : HostLink();
  const int asked = OffThread([&] { return AskServiceStates(link, &states); });
  bool answered = asked == 0;
  if (answered) {
    m_reported = states;
    AdoptReported(states);
  } else {
    m_reported = {};
    // A server older than SERVICE_STATUS closes without a report, as one does that takes
    // not the secret: READY tells them apart.
    std::string reply;
    answered = asked > 0 && OffThread([&] { return link.Request("READY", &reply); }) == 0 &&
               reply == "SUCCESS";
    if (answered) {
      ServiceStates()[2] = ServiceState::Running;
    } else {
      // Nothing the tool learnt before holds for a server that does not answer now.
      ServiceStates().fill(ServiceState::Unknown);
      const std::string why =
          link.LastFailure() != LinkFailure::None ? FailureText(link) : SilenceText(link.Target());
      m_pOutcome->setText(tr("The states are not known: %1").arg(QString::fromStdString(why)));
    }
  }
  m_bBusy = false;
  ShowStates();
  return answered;
}

void CServiceDlg::RunCommand(const ServiceCommand& command) {
  if (command.pszConfirmation != nullptr &&
      !AskYesNo(this, QString::fromLatin1(command.pszConfirmation))) {
    return;
  }
  m_bBusy = true;
  std::string reply;
  CAdminLink link = HostLink();
  // One message for one failure: the spec's words, then what went wrong.
  if (OffThread([&] { return link.Request(command.pszWord, &reply); }) != 0) {
    m_bBusy = false;
    if (link.TimedOut() && link.LastFailure() == LinkFailure::Receive) {
      // The server has the command and may carry it out when it goes on: nothing is known
      // until it answers again, and then its states are shown.
      const QString unanswered = QString::fromStdString(UnansweredText(command.pszWord, link));
      m_reported = {};
      ServiceStates().fill(ServiceState::Unknown);
      ShowStates();
      m_pOutcome->setText(unanswered);
      ShowMessage(this, unanswered, MsgIcon::Warning);
      m_pRetry->start();
      return;
    }
    m_pOutcome->setText(tr("%1 was not carried out.").arg(QString::fromLatin1(command.pszWord)));
    ShowMessage(
        this, tr(command.pszRequestFailed) + "\r\n\r\n" + QString::fromStdString(FailureText(link)),
        MsgIcon::Error);
    return;
  }
  if (reply != "SUCCESS") {
    m_bBusy = false;
    m_pOutcome->setText(tr("%1 was not carried out.").arg(QString::fromLatin1(command.pszWord)));
    ShowMessage(this, reply.empty() ? tr(command.pszNotSuccess) + "\r\n\r\n" +
                                          QString::fromStdString(SilenceText(link.Target()))
                                    : tr(command.pszNotSuccess));
    return;
  }
  std::string stopped = StoppedBeforeRestart(command);
  QString outcome = QString::fromStdString(RecordAccepted(command));
  // The server's own report once it has acted; a stopped administration service gives
  // none, and a server that does not know SERVICE_STATUS neither.
  ReportedStates states;
  if (OffThread([&] { return AwaitServiceStates(link, false, &states); }) == 0) {
    m_reported = states;
    outcome = QString::fromStdString(RecordReported(command, states));
    stopped = StoppedAfterRestart(command, states);
  } else {
    m_reported = {};
    // The administration service's own state shows in whether it answers again.
    const bool stopsAdmin = command.bStop && (command.nServices & kAdminService) != 0;
    const bool answers = OffThread([&] { return AdminAnswers(!stopsAdmin); });
    ServiceStates()[2] = answers ? ServiceState::Running : ServiceState::Stopped;
    outcome += answers ? tr(" The administration service answers.")
                       : tr(" The administration service no longer answers.");
  }
  m_bBusy = false;
  m_pOutcome->setText(outcome);
  ShowStates();
  if (!stopped.empty()) ShowMessage(this, QString::fromStdString(stopped), MsgIcon::Warning);
}

}  // namespace vyr
