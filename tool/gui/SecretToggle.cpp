/*
 * Adds to a line edit a checkable trailing action that switches its echo mode and repaints its eye
 * icon to match. The icon is drawn in code, once per state change.
 */
#include "tool/gui/SecretToggle.h"

#include <QAction>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>

namespace vyr {

namespace {

// An eye, struck through while the secret is hidden.
QIcon EyeIcon(bool struck) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.4));
  painter.drawEllipse(QRectF(1.5, 4.5, 13, 7));
  painter.setBrush(QColor(0x40, 0x40, 0x40));
  painter.drawEllipse(QRectF(6, 6, 4, 4));
  if (struck) painter.drawLine(QPointF(2, 14), QPointF(14, 2));
  return QIcon(pixmap);
}

}  // namespace

void AddShowToggle(QLineEdit* edit) {
  // Unchecked and struck mean hidden. The echo mode is not set here, so the field has to be in
  // Password mode already to match the button's first look.
  auto* action = new QAction(EyeIcon(true), QObject::tr("Show"), edit);
  action->setObjectName(edit->objectName() + "Show");
  action->setCheckable(true);
  action->setToolTip(QObject::tr("Show or hide the characters"));
  edit->addAction(action, QLineEdit::TrailingPosition);
  QObject::connect(action, &QAction::toggled, edit, [edit, action](bool shown) {
    edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    action->setIcon(EyeIcon(!shown));
  });
}

}  // namespace vyr
