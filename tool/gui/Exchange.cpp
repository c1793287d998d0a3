#include "tool/gui/Exchange.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <thread>

namespace vyr {

namespace {

// Holds back the user's input to every window of the tool; paint, timer and posted events
// go through.
class CInputHold : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Shortcut:
      case QEvent::ShortcutOverride:
      case QEvent::Wheel:
      case QEvent::Close:
        return watched->isWidgetType();
      default:
        return false;
    }
  }
};

}  // namespace

void RunOffThread(const std::function<void()>& work) {
  QEventLoop loop;
  CInputHold hold;
  qApp->installEventFilter(&hold);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  // A quit posted before exec() starts is still delivered to it.
  std::thread worker([&] {
    work();
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  QApplication::restoreOverrideCursor();
  qApp->removeEventFilter(&hold);
}

}  // namespace vyr
