#include "tool/gui/ServiceDlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "tool/core/HostSettings.h"
#include "tool/core/ServiceCommands.h"
#include "tool/gui/MessageBoxes.h"

namespace vyr {

namespace {

const ServiceCommand& CommandNamed(const char* objectName) {
  for (const ServiceCommand& command : ServiceCommands()) {
    if (QLatin1String(command.pszObjectName) == QLatin1String(objectName)) return command;
  }
  return ServiceCommands().front();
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
  authLayout->addStretch();
  groups->addWidget(auth);
  auto* acct = new QGroupBox(tr("Accounting Server:"), this);
  auto* acctLayout = new QVBoxLayout(acct);
  addButton(acctLayout, "restartAcct", tr("Restart"));
  addButton(acctLayout, "stopAcct", tr("Stop"));
  acctLayout->addStretch();
  groups->addWidget(acct);
  auto* admin = new QGroupBox(tr("Administration:"), this);
  auto* adminLayout = new QVBoxLayout(admin);
  addButton(adminLayout, "stopAdmin", tr("Stop"));
  auto* note = new QLabel(tr("This option will completely disable remote administration."), admin);
  note->setWordWrap(true);
  adminLayout->addWidget(note);
  adminLayout->addStretch();
  groups->addWidget(admin);
  layout->addLayout(groups);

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
}

void CServiceDlg::RunCommand(const ServiceCommand& command) {
  if (command.pszConfirmation != nullptr &&
      !AskYesNo(this, QString::fromLatin1(command.pszConfirmation))) {
    return;
  }
  std::string reply;
  if (HostLink().Request(command.pszWord, &reply) != 0) {
    ShowMessage(this, tr(command.pszRequestFailed), MsgIcon::Error);
  }
  if (reply != "SUCCESS") ShowMessage(this, tr(command.pszNotSuccess));
}

}  // namespace vyr
