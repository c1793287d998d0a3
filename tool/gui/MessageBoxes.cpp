/*
 * Shows the tool's message boxes through whichever IMessageBoxes is in use. ShowMessage and
 * AskYesNo supply the caption and buttons and call MessageBoxes(), which picks the object
 * installed with SetMessageBoxes or else the QMessageBox version kept here. That version blocks in
 * exec() until the user answers.
 */
#include "tool/gui/MessageBoxes.h"

#include <QMessageBox>

namespace vyr {

namespace {

class CQtMessageBoxes : public IMessageBoxes {
 public:
  MsgAnswer Show(QWidget* parent, const QString& title, const QString& text, MsgIcon icon,
                 MsgButtons buttons, MsgAnswer defaultAnswer) override {
    QMessageBox box(parent);
    box.setWindowTitle(title);
    // The texts keep their CR LF line ends; a Qt label breaks lines at LF alone.
    box.setText(QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    switch (icon) {
      case MsgIcon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
      case MsgIcon::Question:
        box.setIcon(QMessageBox::Question);
        break;
      case MsgIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
      case MsgIcon::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    }
    if (buttons == MsgButtons::YesNo) {
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(defaultAnswer == MsgAnswer::Yes ? QMessageBox::Yes : QMessageBox::No);
      // Anything but Yes counts as No, so a box closed without a choice never confirms.
      return box.exec() == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
    }
    // An OK box has one outcome, so defaultAnswer is not used.
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MsgAnswer::Ok;
  }
};

IMessageBoxes* g_pInstalled = nullptr;

}  // namespace

IMessageBoxes& MessageBoxes() {
  static CQtMessageBoxes qtBoxes;
  return g_pInstalled != nullptr ? *g_pInstalled : qtBoxes;
}

// The pointer is kept as it is, so the object must stay alive until another one or null is
// installed.
void SetMessageBoxes(IMessageBoxes* boxes) { g_pInstalled = boxes; }

void ShowMessage(QWidget* parent, const QString& text, MsgIcon icon) {
  MessageBoxes().Show(parent, MessageTitle(), text, icon, MsgButtons::Ok, MsgAnswer::Ok);
}

bool AskYesNo(QWidget* parent, const QString& text, MsgAnswer defaultAnswer) {
  return MessageBoxes().Show(parent, MessageTitle(), text, MsgIcon::Question, MsgButtons::YesNo,
                             defaultAnswer) == MsgAnswer::Yes;
}

}  // namespace vyr
