#pragma once
// Text crosses into Qt here: inside the system it is CP1252 bytes, Qt holds Unicode.
//
//   label->setText(ui::to_qt(quantity.label));            // "Temperature (\xB0C)" -> "°C"
//   const std::string typed = ui::from_qt(edit->text());  // back to CP1252

#include <QString>
#include <string>

#include "platform/text/cp1252.h"

namespace ui {

inline QString to_qt(const std::string& cp1252) {
    return QString::fromStdString(text::cp1252_to_utf8(cp1252));
}

inline std::string from_qt(const QString& qt_text) {
    return text::utf8_to_cp1252(qt_text.toStdString());
}

}  // namespace ui
