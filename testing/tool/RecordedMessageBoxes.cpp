/*
 * Stands in for the tool's message boxes, so code that asks the user runs on without blocking.
 */
#include "testing/tool/RecordedMessageBoxes.h"

namespace vyr {

MsgAnswer CRecordedMessageBoxes::Show(QWidget* /*parent*/, const QString& title,
                                      const QString& text, MsgIcon icon, MsgButtons buttons,
                                      MsgAnswer defaultAnswer) {
  m_vecShown.push_back({title, text, icon, buttons, defaultAnswer});
  // An Ok box leaves the queue alone: with Yes queued, an Ok box followed by a question still
  // gives Yes to the question.
  if (buttons == MsgButtons::Ok) return MsgAnswer::Ok;
  if (m_queAnswers.empty()) return MsgAnswer::No;
  MsgAnswer answer = m_queAnswers.front();
  m_queAnswers.pop_front();
  return answer;
}

std::vector<QString> CRecordedMessageBoxes::Texts() const {
  std::vector<QString> texts;
  for (const Shown& shown : m_vecShown) texts.push_back(shown.strText);
  return texts;
}

}  // namespace vyr
