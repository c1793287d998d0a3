/*
 * Lets a test act on a dialog while its own code is blocked in that dialog's exec(): a zero-delay
 * timer starts a poll that repeats every 10 ms in the event loop until a new modal widget is
 * active. The other helpers find children by object name and click, type or read. A failed lookup
 * fails the test in ClickButton and SetEdit, but EditText returns a marker text.
 */
#include "testing/tool/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <memory>

namespace vyr {

void WhenModal(std::function<void(QWidget*)> action) {
  QPointer<QWidget> before = QApplication::activeModalWidget();
  auto tries = std::make_shared<int>(0);
  auto timer = std::make_shared<std::function<void()>>();
  *timer = [before, action, tries, timer]() {
    QWidget* modal = QApplication::activeModalWidget();
    // A widget destroyed meanwhile turns the QPointer null, so a new one at its old address still
    // counts as new.
    if (modal != nullptr && modal != before.data()) {
      action(modal);
      *timer = nullptr;  // breaks the cycle of the shared function
      return;
    }
    if (++*tries > 1000) {
      ADD_FAILURE() << "no modal dialog appeared";
      *timer = nullptr;
      return;
    }
    QTimer::singleShot(10, [timer] {
      if (*timer) (*timer)();
    });
  };
  QTimer::singleShot(0, [timer] {
    if (*timer) (*timer)();
  });
}

void ClickButton(QWidget* parent, const char* name) {
  auto* button = Child<QAbstractButton>(parent, name);
  ASSERT_NE(button, nullptr) << name;
  button->click();
}

void SetEdit(QWidget* parent, const char* name, const QString& text) {
  auto* edit = Child<QLineEdit>(parent, name);
  ASSERT_NE(edit, nullptr) << name;
  edit->setFocus();
  edit->clear();
  QTest::keyClicks(edit, text);
}

QString EditText(QWidget* parent, const char* name) {
  if (auto* edit = Child<QLineEdit>(parent, name)) return edit->text();
  if (auto* label = Child<QLabel>(parent, name)) return label->text();
  return QString("<missing ") + name + ">";
}

}  // namespace vyr
