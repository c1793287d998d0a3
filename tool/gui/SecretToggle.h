// A show/hide button inside a secret's field: the typed characters are masked until it is
// pressed, and masked again by a second press.
#pragma once

#include <QString>

class QLineEdit;

namespace vyr {

// How a secret or password shows where it is not to be read: in a list, in what changed.
inline const QString kMaskedSecret = QStringLiteral("********");

// Adds the button (a checkable action named after the field with "Show" appended).
void AddShowToggle(QLineEdit* edit);

}  // namespace vyr
