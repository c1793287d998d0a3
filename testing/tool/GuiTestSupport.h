// Test support for the dialogs: a main that makes the QApplication (GuiTestMain.cpp), and
// a driver that acts on the next modal dialog from inside its exec().
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <ostream>

// Failure messages show Qt texts as text.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace vyr {

// Runs action on the next modal widget other than the one active now, from a timer that
// fires inside that widget's exec(). Polls for at most 10 seconds; the action must close
// the widget. Returns at once: the action runs later.
void WhenModal(std::function<void(QWidget*)> action);

// The child with that object name, or nullptr.
template <class T>
T* Child(QWidget* parent, const char* name) {
  return parent->findChild<T*>(QString::fromLatin1(name));
}

// Clicks the push button with that object name (a failed lookup fails the test).
void ClickButton(QWidget* parent, const char* name);
// Replaces the text of the line edit with that object name.
void SetEdit(QWidget* parent, const char* name, const QString& text);
// The text of the line edit, or of the label, with that object name.
QString EditText(QWidget* parent, const char* name);

// The host settings file of the test binary: in a temporary home of its own, made by the
// test main.
const QString& TestSettingsFile();

}  // namespace vyr
