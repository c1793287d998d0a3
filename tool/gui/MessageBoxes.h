// Every message box of the tool goes through one seam, so that tests answer them and see
// exactly what was asked.
#pragma once

#include <QString>

class QWidget;

namespace vyr {

enum class MsgIcon { None, Question, Warning, Error };
enum class MsgButtons { Ok, YesNo };
enum class MsgAnswer { Ok, Yes, No };

class IMessageBoxes {
 public:
  virtual ~IMessageBoxes() = default;
  // Shows one modal message box and returns the button pressed. The text is the system's
  // own, line ends as written ("\r\n").
  // defaultAnswer is the button that Enter presses in a yes/no box.
  virtual MsgAnswer Show(QWidget* parent, const QString& title, const QString& text, MsgIcon icon,
                         MsgButtons buttons, MsgAnswer defaultAnswer) = 0;
};

// The seam in use: QMessageBox unless a test installed its own.
IMessageBoxes& MessageBoxes();
// Installs boxes (not owned; nullptr restores QMessageBox).
void SetMessageBoxes(IMessageBoxes* boxes);

// The caption of every message box of the tool.
inline QString MessageTitle() { return QStringLiteral("VyrAdmin"); }
// An OK box.
void ShowMessage(QWidget* parent, const QString& text, MsgIcon icon = MsgIcon::None);
// A yes/no box; true only for yes. Enter answers no unless yes is made the default: a
// stop, a removal or a shutdown is never one key press away.
bool AskYesNo(QWidget* parent, const QString& text, MsgAnswer defaultAnswer = MsgAnswer::No);

}  // namespace vyr
