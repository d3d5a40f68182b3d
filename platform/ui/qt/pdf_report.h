#pragma once
// A printed report as a PDF file: A4 pages through Qt's own PDF writer, the table laid out
// and broken across pages by Qt's rich text, its headings repeated on each page.
//
//   ui::PrintedReport report{.title = "Commissioning report", .columns = {...}, .rows = {...}};
//   if (!ui::write_pdf_report("/tmp/report.pdf", report)) complain();

#include <string>

#include "platform/ui/model.h"

namespace ui {

// False when the file cannot be written.
bool write_pdf_report(const std::string& path, const PrintedReport& report);

}  // namespace ui
