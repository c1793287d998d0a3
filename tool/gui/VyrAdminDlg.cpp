/*
 * Builds the main window and opens the tool's other dialogs from it, one at a time and modally.
 * The constructor creates the controls and ends with OnInitDialog, which loads the host settings
 * into the globals that later requests use. User tools, configuration and services first have to
 * pass TrustHost; configuration also needs a "SUCCESS" reply to READY before its sheet is built.
 * The administrator's own settings and the about box open without either check.
 */
#include "tool/gui/VyrAdminDlg.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/Socket.h"
#include "tool/core/HostSettings.h"
#include "tool/gui/AdminSheet.h"
#include "tool/gui/Exchange.h"
#include "tool/gui/HostDlg.h"
#include "tool/gui/MessageBoxes.h"
#include "tool/gui/ServiceDlg.h"
#include "tool/gui/TrustDlg.h"
#include "tool/gui/UserDataSheet.h"

namespace vyr {

// Read by both the main dialog and the about box. The tests compare it as literal text, so a new
// value has to be entered there too.
const char* const g_strVersion = "06.01.1999";

// Draws the picture anew at each call. A QPixmap needs the application object, so no call may come
// before that exists. The circle of 30 pixels starts at 1,1 and so leaves one pixel on each side
// of the 32 for its smoothed edge.
QIcon VyrAdminIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x1f, 0x4e, 0x8c));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(1, 1, 30, 30);
  // Text is drawn with the pen, which was switched off to give the circle no outline.
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(18);
  painter.setFont(font);
  painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("V"));
  return QIcon(pixmap);
}

// Modal use is up to the caller: OnAbout runs it with exec, and OK ends that through accept. The
// object names are what the tests find the label and the button by.
CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("About VyrAdmin"));
  auto* layout = new QHBoxLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(VyrAdminIcon().pixmap(32, 32));
  layout->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->addWidget(new QLabel(tr("VyrRadius Administrator 99"), this));
  auto* version = new QLabel(tr("Version %1").arg(QString::fromLatin1(g_strVersion)), this);
  version->setObjectName("aboutVersion");
  texts->addWidget(version);
  texts->addStretch();
  layout->addLayout(texts, 1);
  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName("okButton");
  ok->setDefault(true);
  layout->addWidget(ok, 0, Qt::AlignTop);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

CVyrAdminDlg::CVyrAdminDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("VyrRadius Administrator"));
  setWindowIcon(VyrAdminIcon());
  // setWindowFlags replaces the whole set, so the close button has to be named along with the
  // others or it could be missing.
  setWindowFlags(Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(tr("VyrRadius Administrator 99"), this));
  m_pVersion = new QLineEdit(this);
  m_pVersion->setObjectName("version");
  m_pVersion->setReadOnly(true);
  // Shown, not an input: the focus starts on the first button.
  m_pVersion->setFocusPolicy(Qt::NoFocus);
  m_pVersion->setMaximumWidth(90);
  top->addWidget(m_pVersion);
  layout->addLayout(top);
  layout->addSpacing(24);

  // Inside a QDialog a push button is an auto-default button unless told otherwise, and Enter
  // would then press one; each button here turns that off. The button is returned so that the
  // caller can set its width or focus.
  auto addButton = [this, layout](const char* name, const QString& text,
                                  void (CVyrAdminDlg::*handler)()) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(name);
    button->setAutoDefault(false);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    connect(button, &QPushButton::clicked, this, handler);
    return button;
  };
  QPushButton* userTools = addButton("userTools", tr("&User Tools"), &CVyrAdminDlg::OnUserTools);
  userTools->setMinimumWidth(160);
  userTools->setFocus();
  addButton("configure", tr("&Configure VyrRadius"), &CVyrAdminDlg::OnConfigure)
      ->setMinimumWidth(160);
  addButton("configureAdmin", tr("Configure &Administrator"), &CVyrAdminDlg::OnConfigureAdmin)
      ->setMinimumWidth(160);
  layout->addSpacing(24);

  auto* bottom = new QHBoxLayout;
  auto* services = new QPushButton(tr("&Services"), this);
  services->setObjectName("services");
  services->setAutoDefault(false);
  connect(services, &QPushButton::clicked, this, &CVyrAdminDlg::OnServices);
  bottom->addWidget(services);
  bottom->addStretch();
  auto* help = new QPushButton(tr("&Help"), this);
  help->setObjectName("help");
  help->setAutoDefault(false);
  help->setToolTip(tr("About VyrAdmin"));
  connect(help, &QPushButton::clicked, this, &CVyrAdminDlg::OnAbout);
  bottom->addWidget(help);
  // Exit is no default button: Enter must not end the tool.
  auto* exitButton = new QPushButton(tr("E&xit"), this);
  exitButton->setObjectName("exit");
  exitButton->setAutoDefault(false);
  connect(exitButton, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(exitButton);
  layout->addLayout(bottom);
  // Wide enough for the whole caption in the title bar, however the window manager draws it.
  setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) + 160);

  // There is no system menu to extend here: the about box sits in the dialog's context menu
  // and behind the Help button.
  auto* about = new QAction(tr("&About VyrAdmin..."), this);
  about->setObjectName("aboutAction");
  connect(about, &QAction::triggered, this, &CVyrAdminDlg::OnAbout);
  // The context menu policy set next builds its menu from the widget's own actions, so the action
  // must be added to the dialog and not just be its child.
  addAction(about);
  setContextMenuPolicy(Qt::ActionsContextMenu);

  // Comes last because it writes into m_pVersion, which has to exist by then.
  OnInitDialog();
}

void CVyrAdminDlg::OnInitDialog() {
  // Has to come before the test for an empty address, which looks at the loaded value.
  CHostSettings().Load();
  m_strVersion = QString::fromLatin1(g_strVersion);
  // Not written to the settings: a tool on the server machine reaches it without setup.
  if (g_strHostIP.empty()) g_strHostIP = LocalHostAddress();
  m_pVersion->setText(m_strVersion);
}

void CVyrAdminDlg::OnUserTools() {
  if (!TrustHost(this)) return;
  CUserData sheet(this);
  sheet.exec();
}

void CVyrAdminDlg::OnConfigure() {
  if (!TrustHost(this)) return;
  std::string reply;
  CAdminLink link = HostLink();
  // OffThread hands back the request's result, so the link and the reply, captured by reference,
  // are still alive while the work runs. The same link is then asked for the failure text.
  if (OffThread([&] { return link.Request("READY", &reply); }) != 0) {
    ShowMessage(this,
                tr("Unable to Contact VyrRadius Service!") + "\r\n\r\n" +
                    QString::fromStdString(FailureText(link)),
                MsgIcon::Error);
    return;
  }
  // The exchange can succeed and still bring no reply, as with a wrong shared secret. That gets a
  // warning with hints instead of the contact error above.
  if (reply.empty()) {
    ShowMessage(this, QString::fromStdString(SilenceText(link.Target())), MsgIcon::Warning);
    return;
  }
  if (reply != "SUCCESS") return;
  // The sheet's destruction at the end of this scope sends the pending commands.
  CAdminSheet sheet(this);
  sheet.exec();
}

void CVyrAdminDlg::OnConfigureAdmin() {
  // No TrustHost here: this dialog can be reached whatever host is now set.
  CHostDlg dialog(this);
  dialog.exec();
}

void CVyrAdminDlg::OnServices() {
  if (!TrustHost(this)) return;
  CServiceDlg dialog(this);
  dialog.exec();
}

void CVyrAdminDlg::OnAbout() {
  CAboutDlg dialog(this);
  dialog.exec();
}

}  // namespace vyr
