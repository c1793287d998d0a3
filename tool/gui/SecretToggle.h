// A show/hide button inside a secret's field: the typed characters are masked until it is
// pressed, and masked again by a second press.
#pragma once

class QLineEdit;

namespace vyr {

// Adds the button (a checkable action named after the field with "Show" appended).
void AddShowToggle(QLineEdit* edit);

}  // namespace vyr
