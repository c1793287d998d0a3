// Test support: message boxes that are recorded and answered instead of shown.
#pragma once

#include <QString>
#include <deque>
#include <vector>

#include "tool/gui/MessageBoxes.h"

namespace vyr {

// Records every box and answers yes/no boxes from a queue (no when it is empty); installs
// itself as the tool's message boxes while it lives.
class CRecordedMessageBoxes : public IMessageBoxes {
 public:
  struct Shown {
    QString strTitle;
    QString strText;
    MsgIcon icon;
    MsgButtons buttons;
    MsgAnswer defaultAnswer;
  };

  CRecordedMessageBoxes() { SetMessageBoxes(this); }
  ~CRecordedMessageBoxes() override { SetMessageBoxes(nullptr); }
  CRecordedMessageBoxes(const CRecordedMessageBoxes&) = delete;
  CRecordedMessageBoxes& operator=(const CRecordedMessageBoxes&) = delete;

  MsgAnswer Show(QWidget* parent, const QString& title, const QString& text, MsgIcon icon,
                 MsgButtons buttons, MsgAnswer defaultAnswer) override;

  void AnswerNext(MsgAnswer answer) { m_queAnswers.push_back(answer); }
  const std::vector<Shown>& ShownBoxes() const { return m_vecShown; }
  // The texts shown so far, in order.
  std::vector<QString> Texts() const;
  void Clear() { m_vecShown.clear(); }

 private:
  std::vector<Shown> m_vecShown;
  std::deque<MsgAnswer> m_queAnswers;
};

}  // namespace vyr
